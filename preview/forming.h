// The preview window: an address box and a browser view showing the document.
#pragma once

#include "toolkit/toolkit.h"

class Document;
class QComboBox;
class QPushButton;

// QtWebEngine refuses to start as root with its sandbox on; only then is it turned off.
// Must run before the application object is created.
void prepareWebEngineEnvironment();

class Forming : public tk::Form
{
    Q_OBJECT
public:
    // Shows the document: its file, or the preview file kept in step with its text.
    explicit Forming(Document &document);

    // The address navigated to when the window was loaded.
    QString strAddress;

    // A QWebEngineView made by the browser module; null when the module is missing.
    QWidget *WebBrowser1 = nullptr;
    QComboBox *Combo1 = nullptr;
    QPushButton *Command1 = nullptr;

    void Form_Load() override;
    void Combo1_Click();
    void Combo1_KeyPress(int &keyAscii);
    void Command1_Click();

    // Shows the address in the browser view: a file path as that file, anything else as
    // an address typed into a browser's address bar. An address the view cannot take is
    // ignored. Returns whether the view was given it.
    bool Navigate(const QString &address);

Q_SIGNALS:
    // Back To Editor: the editor window is to show.
    void editorWanted();

protected:
    void createControls(tk::FormWindow *window) override;
    void forgetControls() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Document &m_document;
};
