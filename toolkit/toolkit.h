// The small window toolkit the program's windows stand on: window classes with one
// long-lived instance each, load/show/unload, and layout in twips.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <functional>

class QAbstractButton;
class QWindow;

namespace tk {

// Layout figures are kept in twips (1440 to the inch, 15 to a pixel at 96 dpi) so the
// design tables read straight off the code; they are scaled with the screen's logical dpi.
int twips(int t);
QRect twips(int left, int top, int width, int height);
// Places a control and gives it the dialog font, unless it has a font of its own.
void place(QWidget *control, int left, int top, int width, int height);
// The font of the controls placed in twips. The designs were drawn for 8-point dialog text;
// the desktop's own font (often 9 or 10 points) would not fit their boxes, and a face with
// the widths of the common Windows sans serif keeps every caption inside its control.
QFont dialogFont();
// The face when the desktop has it installed, else the stand-in named. A face Qt does not
// find makes it ask fontconfig for a sorted list of every font as stand-ins, a few million
// instructions at the font's first use, once for every such face; a window that knows
// which face would stand in names it and skips that.
QString installedFace(const QString &face, const QString &standIn);
// A button whose caption still does not fit its design width gets a slightly smaller font
// (down to 7 points) instead of a clipped one.
void fitCaption(QAbstractButton *button);
// The room a button's style leaves around its caption: frame and margins, not counting the
// minimum width some styles give every button with text.
int captionMargins(const QAbstractButton *button);

// Runs action once the window's first frame is on screen, or at once after the window is
// gone before it got there (or when there is no window): work that would hold up that
// frame waits for it.
void afterFirstFrame(QWindow *window, std::function<void()> action);

class Form;

// The top-level widget of a loaded form. Its close button unloads the form.
class FormWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit FormWindow(Form *form);
    // The area below the menu bar, in which controls are placed by twips.
    QWidget *client() const { return m_client; }
    void setClientSize(int widthTwips, int heightTwips);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    Form *m_form;
    QWidget *m_client;
};

// A window class. The instance lives for the whole run; its controls exist only while
// it is loaded, so variables kept on the instance outlive an unload.
class Form : public QObject
{
    Q_OBJECT
public:
    ~Form() override;

    bool isLoaded() const { return !m_window.isNull(); }
    FormWindow *window() const { return m_window; }

    // Creates the controls in their design state and runs Form_Load.
    void load();
    // Builds the window and its controls hidden, with the window system's window for it
    // unmapped, ahead of the load that will show them:
    // load then finds them ready and runs Form_Load on them. The form is not loaded by
    // this, and nothing of it runs until then.
    void prepare();
    // Loads the form if needed, then shows it modeless and brings it forward.
    void show();
    // Runs Form_Unload; unless that cancels, destroys the window and its controls.
    // Returns whether the form is unloaded afterwards.
    bool unload();

    QString caption() const;
    void setCaption(const QString &text);

    // Destroys the window without running any handler, for the end of the run.
    void discardWindow();

    // How many forms are loaded in this run.
    static int loadedCount();

Q_SIGNALS:
    void loaded();
    void unloaded();

protected:
    Form() = default;
    // Builds the window's controls into the fresh window.
    virtual void createControls(FormWindow *window) = 0;
    // Forgets the pointers to the controls, which die with the window.
    virtual void forgetControls() = 0;
    virtual void Form_Load() {}
    // Sets cancel to keep the window open.
    virtual void Form_Unload(bool &cancel) { Q_UNUSED(cancel); }

private:
    QPointer<FormWindow> m_window;
    QPointer<FormWindow> m_prepared;
    bool m_unloading = false;
};

// Emits lastFormUnloaded once no form is loaded any more; the check runs after the
// current handler, so a handler that unloads one window and shows another (the splash
// handing over to the editor) does not end the program.
class FormRegistry : public QObject
{
    Q_OBJECT
public:
    static FormRegistry *instance();
    void formUnloaded();

Q_SIGNALS:
    void lastFormUnloaded();
};

} // namespace tk
