// A seeded random walk of user actions through the program's real windows, offscreen:
// keys typed to the windows, clicks on their controls, menus opened and chosen from,
// message boxes and dialogs answered, wizards filled, OK'd, cancelled and closed, Preview
// and Back To Editor, the address box, windows closed by the window manager, now and
// then between a button's press and its release. When the program ends (its last window
// closed) it is started again. After every action, once it is over, the walk checks what
// the program promises: in no-file mode the preview file holds the box's text in the
// page's encoding and CR LF; a document just saved reads back from its file as the text
// saved; nothing of the program's own (save copies, temporaries, more than the one spare
// of the preview file) is left beside the document or the preview file. Built with the
// sanitizers, a fault or a broken promise stops the walk with its report; every action is
// printed first, so the run can be told and repeated:
//   quillary-walk [--seed N] [--actions N] [--on-display]
// With --on-display the walk is meant for an X display beside the offscreen platform, which
// then draws OpenGL through it: without DISPLAY it is skipped (exit status 77).
// The same seed gives the same choices; what the browser does meanwhile may differ.
#include "app/form2.h"
#include "app/program.h"
#include "box/notepadbox.h"
#include "document/document.h"
#include "document/textencoding.h"
#include "toolkit/toolkit.h"
#include "editor/form1.h"
#include "insertion/keyqueue.h"
#include "preview/forming.h"
#include "preview/previewfile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

namespace {

// Steps without progress for this long mean the program hangs: the walk stops with the
// last action named.
constexpr auto HangLimit = std::chrono::seconds(120);

// Raised by the walk on the main thread and read by the watchdog on its own, hence atomic. A
// negative value tells the watchdog to stop.
std::atomic<long> g_progress{0};

class Walk : public QObject
{
public:
    Walk(quint64 seed, long actions) : m_seed(seed), m_rng(seed), m_actions(actions)
    {
        makeFiles();
        // Only a flag is set, because the signal can arrive from deep inside one of the program's
        // handlers; relaunch() does the teardown later.
        connect(tk::FormRegistry::instance(), &tk::FormRegistry::lastFormUnloaded, this, [this] { m_ended = true; });
    }

    // The zero timer holds the first step back until the event loop runs, since the steps rely on
    // its level.
    void start() { QTimer::singleShot(0, this, &Walk::step); }

private:
    // --- choices -------------------------------------------------------------------------
    int below(int n) { return n <= 1 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(m_rng)); }
    // below(100) gives 0 to 99, so chance(5) holds for the five values 0 to 4.
    bool chance(int percent) { return below(100) < percent; }
    // An empty list gives a default value, which is null for a pointer; act() relies on that when
    // it picks a window. Lists of none or one use up no random number.
    template <typename T> T pick(const QList<T> &items)
    {
        return items.isEmpty() ? T() : items.at(below(int(items.size())));
    }

    // Flushed at once, so the last action is on the output even if the process aborts. The count
    // is raised before the action, so numbering starts at 1, and one action may print two lines
    // with the same number, such as the end of a program and the new start.
    void note(const QString &what)
    {
        std::printf("%ld %s\n", m_done, qPrintable(what));
        std::fflush(stdout);
    }

    // --- the work folder: pages to open, names to save as --------------------------------
    void makeFiles()
    {
        // Opened without the text flag, so the line endings and odd bytes below reach the disk
        // exactly as written.
        auto write = [this](const char *name, const QByteArray &bytes) {
            QFile f(m_dir.filePath(QString::fromLatin1(name)));
            if (f.open(QIODevice::WriteOnly))
                f.write(bytes);
        };
        write("page.htm", "<html><head><title>Page</title></head>\r\n<body><p>Hello</p></body></html>\r\n");
        write("unix.html", "<p>one</p>\n<p>two</p>\n");
        write("empty.htm", "");
        QByteArray big;
        // 20000 lines of 31 bytes plus their number, 708890 bytes altogether.
        for (int i = 0; i < 20000; ++i)
            big += "<p>line " + QByteArray::number(i) + " of a longer page</p>\r\n";
        write("big.htm", big);
        QByteArray odd;
        // The bytes come from the walk's own generator, so this file too is the same for the same
        // seed. These 4096 draws precede the first action: changing their number changes every
        // walk.
        for (int i = 0; i < 4096; ++i)
            odd += char(m_rng() & 0xff);
        write("bytes.htm", odd);
        // Each accented letter is one byte here, which is not valid UTF-8. The next page holds
        // sequences of two, three and four bytes.
        write("latin1.htm", "<p>caf\xe9 na\xefve</p>");
        write("utf8.htm", "<p>caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80</p>");
        write("style.htm", "<style>\nbody { color: red; }\n</style>\n<script>var a = '<b>';</script>\n");
        // A folder named like a page, so that a dialog can be given a path that exists but is no
        // file.
        QDir(m_dir.path()).mkdir(QStringLiteral("folder.htm"));
    }

    // Besides the pages made above, the names include ones that do not exist at first, one in a
    // folder that is not there, and a wildcard pattern. About one call in ten gives a system path
    // instead: one that cannot be written like a normal file, or one that swallows what is
    // written.
    QString somePath()
    {
        static const QStringList names{"page.htm", "unix.html", "empty.htm", "big.htm", "bytes.htm", "latin1.htm",
                                       "utf8.htm", "style.htm", "folder.htm", "new.htm", "new", "other.html",
                                       "missing/x.htm", "*.htm"};
        if (chance(5))
            return QStringLiteral("/proc/self/status");
        if (chance(5))
            return QStringLiteral("/dev/null");
        return m_dir.filePath(pick(names));
    }

    // --- the user's hands ----------------------------------------------------------------
    static QList<QWidget *> windows()
    {
        // Menus are left out because choose() deals with them. A window handle is required because
        // the keys and clicks are sent to it.
        QList<QWidget *> shown;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowHandle() && !qobject_cast<QMenu *>(w))
                shown << w;
        }
        return shown;
    }

    QWidget *someWindow()
    {
        // The active window is taken four times in five when there is one. Otherwise the pick is
        // among all shown windows, which may give the active one again; null means that nothing is
        // shown.
        if (QWidget *active = QApplication::activeWindow(); active && chance(80))
            return active;
        const QList<QWidget *> shown = windows();
        return shown.isEmpty() ? nullptr : pick(shown);
    }

    // The click is sent to the top window at the control's centre, so Qt finds the widget under
    // the pointer as it does for a real mouse. The control must be in a shown window, as the
    // handle is used unchecked.
    void click(QWidget *control, Qt::MouseButton button = Qt::LeftButton)
    {
        QWidget *top = control->window();
        QTest::mouseClick(top->windowHandle(), button, Qt::NoModifier, control->mapTo(top, control->rect().center()));
    }

    void typeText(QWidget *target, const QString &text)
    {
        // A key may close the window (Esc in a dialog, Return on a button).
        const QPointer<QWidget> window = target;
        // Taken by whole code points, so that an emoji is one key event and not two halves of a
        // surrogate pair.
        for (const char32_t c : text.toUcs4()) {
            if (!window || !window->isVisible() || !window->windowHandle())
                return;
            const bool lineBreak = c == U'\n';
            const QString typed = lineBreak ? QStringLiteral("\r") : QString::fromUcs4(&c, 1);
            // For letters Qt's key codes are those of the capitals, so "a" is sent as key 0x41
            // with the text "a". value(0) takes the first code point where a capital form has
            // several.
            const Qt::Key key = lineBreak ? Qt::Key_Return : Qt::Key(typed.toUpper().toUcs4().value(0));
            QTest::sendKeyEvent(QTest::Click, window->windowHandle(), key, typed, Qt::NoModifier);
        }
    }

    QString someText()
    {
        static const QStringList pieces{"<", ">", "/", "p", "a", " ", "=", "'", "\"", "&", ";", "\n", "\t",
                                        "<b>", "</b>", "<A HREF='x'>", "&amp;", "é", "€", "😀", "{", "}",
                                        "~", "+", "^", "%", "(", ")", "<style>", "<script>", "x"};
        QString text;
        // One to twelve pieces, since below(12) gives 0 to 11.
        const int n = 1 + below(12);
        for (int i = 0; i < n; ++i)
            text += pick(pieces);
        return text;
    }

    void pressKey(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        if (window && window->windowHandle())
            QTest::keyClick(window->windowHandle(), key, modifiers);
    }

    // --- one step ------------------------------------------------------------------------
    void step()
    {
        ++g_progress;
        // QTest delivers an event and then processes pending ones, so a step could start
        // inside another one's key or click; a user's next action waits for the last one,
        // unless that one opened a modal box with an event loop of its own.
        const int level = QThread::currentThread()->loopLevel();
        if (m_busy.contains(level)) {
            QTimer::singleShot(1, this, &Walk::step);
            return;
        }
        // The last action is over once the walk is back in the main loop with nothing
        // open and no keystroke still queued.
        if (level <= 1 && m_program && !m_ended && !QApplication::activeModalWidget() &&
            !QApplication::activePopupWidget() && keys::KeyQueue::instance().isIdle())
            checkPromises();
        if (m_done >= m_actions) {
            finish();
            return;
        }
        // Scheduled before the action: an action that opens a modal box returns only
        // when the box closes, and the next step answers the box meanwhile.
        QTimer::singleShot(below(4) == 0 ? 5 : 0, this, &Walk::step);
        watchBox();
        m_busy.insert(level);
        ++m_done;
        actOnce();
        m_busy.remove(level);
    }

    void actOnce()
    {
        // On the first step there is no program yet, so this branch also makes the first start.
        if (m_ended || !m_program) {
            relaunch();
            return;
        }
        // Modal boxes come first and menus next, because either one keeps ordinary input from the
        // windows behind it.
        if (QWidget *modal = QApplication::activeModalWidget()) {
            answer(modal);
            return;
        }
        if (QWidget *popup = QApplication::activePopupWidget()) {
            choose(popup);
            return;
        }
        act();
    }

    // --- what the program promises after every action ------------------------------------
    [[noreturn]] void broken(const QString &what)
    {
        std::fprintf(stderr, "walk: after action %ld the program broke a promise: %s\n", m_done, qPrintable(what));
        std::fflush(stderr);
        std::abort();
    }

    static QByteArray contentOf(const QString &path, bool *exists)
    {
        QFile f(path);
        *exists = f.open(QIODevice::ReadOnly);
        return *exists ? f.readAll() : QByteArray();
    }

    // The box's text as the page is written: in its encoding, then CR LF in it. False where
    // the encoding cannot hold a character of it, and a write would ask first.
    static bool pageBytes(const Document &document, NotepadBox *box, QByteArray *bytes)
    {
        const NotepadBox::Pieces pieces = box->pieces();
        const textencoding::Text text{pieces.first, pieces.firstLength, pieces.second, pieces.secondLength};
        if (document.pageEncoding.isBoxBytes()) {
            *bytes = QByteArray(pieces.first, pieces.firstLength) + QByteArray(pieces.second, pieces.secondLength) +
                     "\r\n";
            return true;
        }
        const textencoding::Encoded encoded = textencoding::encode(document.pageEncoding, text);
        if (encoded.unencodable)
            return false;
        *bytes = encoded.bytes + textencoding::lineEnd(document.pageEncoding).toByteArray();
        return true;
    }

    static QString shown(const QByteArray &bytes)
    {
        return QString::fromLatin1(bytes.left(60).toHex(' ')) + QStringLiteral(" (%1 bytes)").arg(bytes.size());
    }

    // Hidden files of the program's own that no finished action leaves: the temporaries
    // and copies of a save, a spare of the preview file beyond the one it keeps.
    static QStringList leftovers(const QString &folder, int sparesAllowed)
    {
        QStringList found;
        int spares = 0;
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (name.contains(QLatin1String(".saving-")) || name.endsWith(QLatin1String(".save-copy")) ||
                name.startsWith(QLatin1String("save-copy-")))
                found << name;
            else if (name.startsWith(QLatin1String(".tolvekBrowser.html.")) && ++spares > sparesAllowed)
                found << name;
        }
        return found;
    }

    void checkPromises()
    {
        // What a Change queued is done before the action counts as over.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (QApplication::activeModalWidget() || !keys::KeyQueue::instance().isIdle() || !m_program)
            return;
        ++m_checks;
        if (const QStringList left = leftovers(m_dir.path(), 0); !left.isEmpty())
            broken(QStringLiteral("left beside the documents: ") + left.join(QStringLiteral(", ")));
        const QString cache = QFileInfo(previewfile::path()).absolutePath();
        if (const QStringList left = leftovers(cache, 1); !left.isEmpty())
            broken(QStringLiteral("left in the cache folder: ") + left.join(QStringLiteral(", ")));

        const Document &doc = document();
        NotepadBox *box = doc.box();
        if (!box)
            return;
        // No-file mode, once the box has changed since the editor window was loaded: the
        // preview file is the text. A write that failed is reported, and says so.
        bool previewFailing = false;
        for (QWidget *w : QApplication::topLevelWidgets())
            previewFailing |= w->objectName() == QLatin1String("PreviewWriteFailed") && w->isVisible();
        // A file of its own (Open, Save) ends that until the next Change in no-file mode.
        if (doc.intHasFile != 0)
            m_changedBox = nullptr;
        QByteArray expected;
        if (doc.intHasFile == 0 && m_changedBox == box && !previewFailing && pageBytes(doc, box, &expected)) {
            bool exists = false;
            const QByteArray preview = contentOf(previewfile::path(), &exists);
            if (!exists || preview != expected)
                broken(QStringLiteral("in no-file mode the preview file holds %1, the box's text as the page is "
                                      "written is %2")
                           .arg(exists ? shown(preview) : QStringLiteral("nothing"), shown(expected)));
            ++m_previewChecks;
        }
        // Saved and not edited since: the file holds what was saved.
        if (doc.intSaved == 1 && !doc.file().isEmpty() && pageBytes(doc, box, &expected)) {
            bool exists = false;
            const QByteArray saved = contentOf(doc.file(), &exists);
            if (!exists || saved != expected)
                broken(QStringLiteral("%1 was saved and reads back as %2, not as the text saved, %3")
                           .arg(doc.file(), exists ? shown(saved) : QStringLiteral("nothing"), shown(expected)));
            ++m_savedChecks;
        }
    }

    // Follows the editor box's Change: in no-file mode the preview file follows the text
    // from the first one on. A box emptied for a new document while it still had a file
    // (Save As from the save-changes prompt) leaves the preview file as it was until then.
    void watchBox()
    {
        NotepadBox *box = m_program ? document().box() : nullptr;
        if (box == m_watchedBox)
            return;
        m_watchedBox = box;
        if (box)
            connect(box, &NotepadBox::Change, this, [this, box] {
                m_changedBox = document().intHasFile == 0 ? box : nullptr;
            });
    }

    void relaunch()
    {
        // Only from the main loop: a program is never torn down under a handler.
        if (QThread::currentThread()->loopLevel() > 1) {
            note(QStringLiteral("wait for the handlers to return"));
            return;
        }
        if (m_program) {
            note(QStringLiteral("the program ended"));
            m_program.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            checkEnded();
        }
        m_ended = false;
        ++m_launches;
        previewfile::removeLeftovers();
        m_program = std::make_unique<Program>();
        if (chance(10)) {
            note(QStringLiteral("start, splash first"));
            form2().show();
        } else {
            note(QStringLiteral("start"));
            form1().show();
        }
    }

    // A program that has ended leaves no spare of its preview file either.
    void checkEnded()
    {
        m_watchedBox = nullptr;
        m_changedBox = nullptr;
        const QString cache = QFileInfo(previewfile::path()).absolutePath();
        if (const QStringList left = leftovers(cache, 0); !left.isEmpty())
            broken(QStringLiteral("left in the cache folder by the program that ended: ") +
                   left.join(QStringLiteral(", ")));
    }

    void answer(QWidget *modal)
    {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // Only visible buttons are offered, as the click is aimed at a place on the screen.
            QList<QAbstractButton *> buttons;
            for (QAbstractButton *b : box->buttons())
                if (b->isVisible())
                    buttons << b;
            // Esc comes 15 times in 100. Closing takes a tenth of the remaining 85, which is 8.5,
            // and a button is clicked in the other 76.5. A box without visible buttons is closed,
            // so the walk cannot stick there.
            if (chance(15)) {
                note(QStringLiteral("message box \"%1\": Esc").arg(box->text().left(40)));
                pressKey(box, Qt::Key_Escape);
            } else if (chance(10) || buttons.isEmpty()) {
                note(QStringLiteral("message box \"%1\": closed").arg(box->text().left(40)));
                box->windowHandle()->close();
            } else {
                QAbstractButton *b = pick(buttons);
                note(QStringLiteral("message box \"%1\": %2").arg(box->text().left(40), b->text()));
                click(b);
            }
            return;
        }
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            // The object name of the file name box in Qt's own file dialog. If it is not found
            // there is nothing to type into, and the dialog is left with Esc.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (chance(25) || !name) {
                note(QStringLiteral("file dialog: Esc"));
                pressKey(dialog, Qt::Key_Escape);
                return;
            }
            const QString path = somePath();
            note(QStringLiteral("file dialog: %1").arg(path));
            click(name);
            // Everything in the box is selected first, so that the typed path replaces a suggested
            // name and is not added to it.
            pressKey(dialog, Qt::Key_A, Qt::ControlModifier);
            typeText(dialog, path);
            // If Return does not close the dialog, it is still the active modal window and the
            // next step answers it again.
            pressKey(dialog, Qt::Key_Return);
            return;
        }
        if (qobject_cast<QFontDialog *>(modal) && chance(60)) {
            note(QStringLiteral("font dialog: Return"));
            pressKey(modal, Qt::Key_Return);
            return;
        }
        // Reached by the other font dialogs, four in ten, and by any other kind of modal window.
        // The class name tells them apart in the output.
        note(QStringLiteral("%1: Esc").arg(QString::fromLatin1(modal->metaObject()->className())));
        pressKey(modal, Qt::Key_Escape);
    }

    // An open menu: an item chosen by arrows, a submenu entered, or the menu left.
    void choose(QWidget *popup)
    {
        // Of ten draws five move down, one goes right, three choose and one leaves. Each call
        // sends one key, so a menu stays open over several steps, and the walk comes back here
        // while it does.
        const int r = below(10);
        if (r < 5) {
            note(QStringLiteral("menu: Down"));
            pressKey(popup, Qt::Key_Down);
        } else if (r < 6) {
            note(QStringLiteral("menu: Right"));
            pressKey(popup, Qt::Key_Right);
        } else if (r < 9) {
            note(QStringLiteral("menu: Return"));
            pressKey(popup, Qt::Key_Return);
        } else {
            note(QStringLiteral("menu: Esc"));
            pressKey(popup, Qt::Key_Escape);
        }
    }

    void act()
    {
        QWidget *window = someWindow();
        if (!window) {
            note(QStringLiteral("nothing shown: wait"));
            return;
        }
        const QString title = window->windowTitle();
        const int r = below(100);
        if (r < 30) {
            const QString text = someText();
            note(QStringLiteral("type into \"%1\": %2").arg(title, QString(text).replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
            typeText(window, text);
        } else if (r < 40) {
            static const QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys{
                {Qt::Key_Backspace, {}}, {Qt::Key_Delete, {}}, {Qt::Key_Left, {}}, {Qt::Key_Right, {}},
                {Qt::Key_Up, {}}, {Qt::Key_Down, {}}, {Qt::Key_Home, {}}, {Qt::Key_End, Qt::ControlModifier},
                {Qt::Key_Tab, {}}, {Qt::Key_Escape, {}}, {Qt::Key_Return, {}}, {Qt::Key_F, Qt::AltModifier},
                {Qt::Key_E, Qt::AltModifier}, {Qt::Key_R, Qt::AltModifier}, {Qt::Key_A, Qt::ControlModifier},
                {Qt::Key_C, Qt::ControlModifier}, {Qt::Key_X, Qt::ControlModifier}, {Qt::Key_V, Qt::ControlModifier},
                {Qt::Key_Z, Qt::ControlModifier}, {Qt::Key_Insert, {}}, {Qt::Key_F10, {}}, {Qt::Key_Space, {}},
                {Qt::Key_F, Qt::ControlModifier}, {Qt::Key_H, Qt::ControlModifier}, {Qt::Key_F3, {}},
                {Qt::Key_F3, Qt::ShiftModifier}};
            const auto key = pick(keys);
            note(QStringLiteral("key %1 (modifiers %2) to \"%3\"").arg(int(key.first), 0, 16).arg(int(key.second)).arg(title));
            pressKey(window, key.first, key.second);
        } else if (r < 60) {
            clickSomeControl(window);
        } else if (r < 75) {
            openSomeMenu(window);
        } else if (r < 80) {
            useAddressBox();
        } else if (r < 87) {
            note(QStringLiteral("window manager closes \"%1\"").arg(title));
            window->windowHandle()->close();
        } else if (r < 92) {
            closeUnderPress(window);
        } else if (r < 97) {
            if (QWidget *other = pick(windows())) {
                note(QStringLiteral("activate \"%1\"").arg(other->windowTitle()));
                other->activateWindow();
            }
        } else {
            note(QStringLiteral("let the program work"));
            QTest::qWait(20);
        }
    }

    static QList<QWidget *> controlsOf(QWidget *window)
    {
        QList<QWidget *> controls;
        for (QWidget *w : window->findChildren<QWidget *>()) {
            // Hidden and collapsed widgets are dropped because there is no place to click them.
            // Disabled ones stay in, so a click may land on a control that must ignore it.
            if (!w->isVisible() || w->width() < 2 || w->height() < 2)
                continue;
            // The editor's text area is none of these Qt classes, so it is recognised by its
            // object name.
            if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                w->objectName() == QLatin1String("txtNotepad"))
                controls << w;
        }
        return controls;
    }

    void clickSomeControl(QWidget *window)
    {
        const QList<QWidget *> controls = controlsOf(window);
        if (controls.isEmpty()) {
            note(QStringLiteral("click into \"%1\"").arg(window->windowTitle()));
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, window->rect().center());
            return;
        }
        QWidget *control = pick(controls);
        const bool right = chance(5);
        note(QStringLiteral("%1click %2 \"%3\" in \"%4\"")
                 .arg(right ? QStringLiteral("right-") : QString(), control->objectName(),
                      qobject_cast<QAbstractButton *>(control) ? qobject_cast<QAbstractButton *>(control)->text()
                                                                : QString(),
                      window->windowTitle()));
        click(control, right ? Qt::RightButton : Qt::LeftButton);
    }

    void openSomeMenu(QWidget *window)
    {
        // Only a main window with a real menu bar offers titles to click; any other window gets
        // Alt+F instead.
        auto *main = qobject_cast<QMainWindow *>(window);
        QMenuBar *bar = main ? qobject_cast<QMenuBar *>(main->menuWidget()) : nullptr;
        QList<QAction *> titles;
        if (bar) {
            for (QAction *a : bar->actions())
                if (a->menu())
                    titles << a;
        }
        if (titles.isEmpty()) {
            note(QStringLiteral("Alt+F in \"%1\"").arg(window->windowTitle()));
            pressKey(window, Qt::Key_F, Qt::AltModifier);
            return;
        }
        QAction *title = pick(titles);
        note(QStringLiteral("open menu %1").arg(title->text()));
        // actionGeometry() is in the bar's own coordinates, so the centre is mapped to the window
        // that receives the click.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          bar->mapTo(window, bar->actionGeometry(title).center()));
    }

    void useAddressBox()
    {
        // Without a visible preview this action only presses the Preview button, if the editor is
        // there to press it in. An address is typed when a later step comes here again.
        if (!forming().isLoaded() || !forming().window()->isVisible()) {
            note(QStringLiteral("Preview"));
            if (form1().isLoaded() && form1().window()->isVisible())
                click(form1().cmd1);
            return;
        }
        static const QStringList addresses{"about:blank", "http://127.0.0.1:9/", "file:///nonexistent.htm", "",
                                           "javascript:alert(1)", "data:text/html,<b>x</b>", "%%%", "../x.htm"};
        // Half the addresses are file URLs made from somePath(), which can also name a missing
        // page or a folder. The rest are fixed, among them an empty and a malformed one.
        const QString address = chance(50) ? QUrl::fromLocalFile(somePath()).toString() : pick(addresses);
        note(QStringLiteral("address box: %1").arg(address));
        QComboBox *box = forming().Combo1;
        click(box);
        // The old address is selected so that the new one replaces it.
        pressKey(forming().window(), Qt::Key_A, Qt::ControlModifier);
        typeText(forming().window(), address);
        pressKey(forming().window(), Qt::Key_Return);
    }

    // A button pressed while its window is not active, the window closed by the window
    // manager before the release, then the release.
    void closeUnderPress(QWidget *window)
    {
        QList<QAbstractButton *> buttons;
        for (QWidget *w : controlsOf(window))
            if (auto *b = qobject_cast<QAbstractButton *>(w))
                buttons << b;
        if (buttons.isEmpty())
            return;
        QAbstractButton *button = pick(buttons);
        note(QStringLiteral("press \"%1\" in \"%2\", window manager closes it, release")
                 .arg(button->text(), window->windowTitle()));
        // The press may already close or destroy the window, so it is watched by a guarded
        // pointer. The handle is compared as well, so that the close and the release go only to
        // the native window that was pressed.
        QPointer<QWidget> top = window;
        QWindow *handle = window->windowHandle();
        // Worked out before the press, since the button may be gone afterwards.
        const QPoint at = button->mapTo(window, button->rect().center());
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
        if (top && top->isVisible() && top->windowHandle() == handle)
            handle->close();
        // Visibility is not asked for here: the release is meant to reach a window that was closed
        // while the button was down.
        if (top && top->windowHandle() == handle)
            QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at);
    }

    void finish()
    {
        // Whatever is still open is answered first, so the program ends from its main loop.
        if (QThread::currentThread()->loopLevel() > 1 || QApplication::activeModalWidget() ||
            QApplication::activePopupWidget()) {
            if (QWidget *modal = QApplication::activeModalWidget())
                pressKey(modal, Qt::Key_Escape);
            else if (QWidget *popup = QApplication::activePopupWidget())
                pressKey(popup, Qt::Key_Escape);
            QTimer::singleShot(10, this, &Walk::step);
            return;
        }
        m_program.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        checkEnded();
        std::printf("walk done: seed %llu, %ld actions, %d launches; checked after %ld of them: the preview file "
                    "%ld times, a saved file %ld times\n",
                    static_cast<unsigned long long>(m_seed), m_done, m_launches, m_checks, m_previewChecks,
                    m_savedChecks);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    quint64 m_seed;
    std::mt19937_64 m_rng;
    long m_actions;
    long m_done = 0;
    int m_launches = 0;
    bool m_ended = false;
    QSet<int> m_busy; // the event loop levels with a step under way
    QTemporaryDir m_dir;
    std::unique_ptr<Program> m_program;
    QPointer<NotepadBox> m_watchedBox;
    QPointer<NotepadBox> m_changedBox; // changed in no-file mode since its window was loaded
    long m_checks = 0;
    long m_previewChecks = 0;
    long m_savedChecks = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    quint64 seed = 1;
    long actions = 1000;
    bool onDisplay = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray option = argv[i];
        if (option == "--on-display")
            onDisplay = true;
        else if (option == "--seed" && i + 1 < argc)
            seed = QByteArray(argv[++i]).toULongLong();
        else if (option == "--actions" && i + 1 < argc)
            actions = QByteArray(argv[++i]).toLong();
    }
    if (onDisplay && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("walk: no X display (DISPLAY is unset): skipped\n");
        return 77;
    }
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareWebEngineEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvanth-Quillary"));
    QApplication::setQuitOnLastWindowClosed(false);
    std::printf("walk: seed %llu, %ld actions\n", static_cast<unsigned long long>(seed), actions);
    std::fflush(stdout);

    std::thread watchdog([] {
        long seen = -1;
        auto since = std::chrono::steady_clock::now();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const long now = g_progress.load();
            if (now < 0)
                return;
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > HangLimit) {
                std::fprintf(stderr, "walk: no step for %lld s after the last action printed: the program hangs\n",
                             static_cast<long long>(HangLimit.count()));
                std::abort();
            }
        }
    });
    Walk walk(seed, actions);
    walk.start();
    const int status = app.exec();
    g_progress = -1;
    watchdog.join();
    return status;
}
