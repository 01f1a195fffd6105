// A page read into a new text for the editor box: the file read and turned into the box's
// UTF-8 a stretch at a time on a thread of its own, while the box's document takes the
// stretches before it on the window's thread. The file is never held whole on the way,
// nor its text twice.
#pragma once

#include "box/notepadbox.h"
#include "document/textencoding.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class PageLoad
{
public:
    PageLoad(const NotepadBox &box, std::optional<textencoding::Encoding> chosen);
    ~PageLoad();

    // Reads the file, with documentfile::read()'s checks and reasons. False with error set
    // where it, the decoding or the box refuses it.
    bool readFile(const QString &path, QString *error);
    // The same for the bytes of a file already read whole.
    bool takeWhole(const QByteArray &data, QString *error);

    const textencoding::Opened &opened() const;
    // The text, for NotepadBox::setText(); once the read has succeeded.
    std::unique_ptr<NotepadBox::Loading> takeText();

private:
    class Reader;
    class Pipe;
    template <typename Produce> bool run(Produce &&produce, QString *error);

    const NotepadBox &m_box;
    std::unique_ptr<Pipe> m_pipe;
    std::unique_ptr<Reader> m_reader;
    std::unique_ptr<NotepadBox::Loading> m_text;
    qint64 m_textLength = 0;
};
