// Find Next and Replace All as work that can stop and go on, so that a long search leaves
// the window free between its slices: Find Next from the selection to the end of the
// text (or back to its start), then once round from the other end; Replace All's matches
// gathered over the whole text, then put in as one edit.
#pragma once

#include "box/notepadbox.h"
#include "search/textsearch.h"

#include <memory>
#include <vector>

class FindRun
{
public:
    FindRun(NotepadBox *box, const textsearch::Request &request, bool upwards);
    // The same from a selection given rather than the box's, within the bytes from
    // rangeStart to rangeEnd (-1: the end of the text) only, wrapping round inside them.
    FindRun(NotepadBox *box, const textsearch::Request &request, bool upwards, qint64 selStart, qint64 selEnd,
            qint64 rangeStart = 0, qint64 rangeEnd = -1);

    QString error() const { return m_finder.error(); }

    enum class Status { Found, NotFound, Going };
    // Searches on until there is an answer or about budgetMs have gone by.
    Status step(qint64 budgetMs);
    textsearch::Match match() const { return m_match; }
    bool wrapped() const { return m_stage == 1; }
    bool upwards() const { return m_upwards; }

private:
    void startStage();
    bool isCaret(const textsearch::Match &m) const;

    NotepadBox *m_box;
    textsearch::Finder m_finder;
    bool m_upwards;
    qint64 m_selStart, m_selEnd;
    qint64 m_rangeStart, m_rangeEnd;
    int m_stage = 0; // 0: from the selection on; 1: round from the other end; 2: done
    std::unique_ptr<textsearch::Scan> m_scan;
    textsearch::Match m_match;
};

class ReplaceAllRun
{
public:
    // Every match within the bytes from `from` to `to` (-1: the end of the text).
    ReplaceAllRun(NotepadBox *box, const textsearch::Request &request, const QByteArray &with, qint64 from = 0,
                  qint64 to = -1);

    QString error() const { return m_finder.error(); }

    // Found: every match is gathered, and there is at least one.
    FindRun::Status step(qint64 budgetMs);
    qint64 count() const { return m_count; }
    // Puts the replacements in as one edit; returns where the caret goes.
    qint64 apply();

private:
    NotepadBox *m_box;
    textsearch::Finder m_finder;
    QByteArray m_with;
    textsearch::Scan m_scan;
    // The new text of the matches, built in one pass, goes in as one edit of many
    // splices: Scintilla copies only what a splice replaces into its undo history, where
    // one replacement of everything from the first match to the last would copy it all
    // twice over and count its lines twice. Matches closer together than a splice costs
    // share one, with the text between them.
    std::vector<NotepadBox::Splice> m_splices;
    QByteArray m_replaced;
    qint64 m_count = 0;
};
