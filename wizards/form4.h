// The HTML Wizard: types the start of a modern page from its title, language and links.
#pragma once

#include "toolkit/commondialog.h"
#include "toolkit/toolkit.h"

#include <QLocale>
#include <QString>

class Document;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
namespace tk {
class NamedComboBox;
}

class Form4 : public tk::Form
{
    Q_OBJECT
public:
    // Types the page into the document's box; Browse shows the shared file dialog.
    Form4(Document &document, tk::CommonDialog &dialog);

    static inline const QString Title = QStringLiteral("Corvanth");
    static inline const QString TitleNotice = QStringLiteral("You Have To Enter A Title For The Page");
    static inline const QString StyleSheetPatterns = QStringLiteral("*.css");
    static inline const QString ScriptPatterns = QStringLiteral("*.js;*.mjs");

    QGroupBox *Frame1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *txtTitle = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *txtLang = nullptr;
    QLabel *Label3 = nullptr;
    tk::NamedComboBox *cboCharset = nullptr;
    QCheckBox *chkViewport = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *txtDescription = nullptr;
    QGroupBox *Frame2 = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *txtStyle = nullptr;
    QPushButton *cmdBrowseStyle = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *txtScript = nullptr;
    QPushButton *cmdBrowseScript = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

    void cmdBrowseStyle_Click();
    void cmdBrowseScript_Click();
    void cmdOK_Click();
    void cmdCancel_Click();

    // What the page is made of, as the user entered it.
    struct Page
    {
        QString title;
        QString language;
        QString charset;
        QString description;
        QString styleSheet;
        QString script;
        bool viewport = true;
    };
    // The page as a key string: the user's text escaped for HTML and for key strings, the
    // addresses made valid ones, the caret left on the empty line inside <main>.
    static QString pageKeys(const Page &page);
    // Text for an element's content or an attribute's value: &, < and " as references.
    static QString htmlEscaped(const QString &text);
    // An address as typed, with what may not stand in one (spaces, other letters than
    // ASCII) percent-encoded; valid escapes stay as they are.
    static QString addressOf(const QString &typed);
    // The address Browse makes of a picked file: relative to the folder of the document's
    // file where it has one, otherwise a file URL.
    static QString fileAddress(const QString &picked, const QString &documentFile);
    // The page's language from the user's locale: its BCP 47 tag ("de-DE"), English for
    // the C locale.
    static QString defaultLanguage(const QLocale &locale);

Q_SIGNALS:
    // The editor window is to show: loaded afresh, or brought to the front.
    void editorWanted();

protected:
    void createControls(tk::FormWindow *window) override;
    void forgetControls() override;

private:
    void browse(QLineEdit *box, const QString &patterns);
    // The character sets offered: the document's own and UTF-8.
    void fillCharsets();
    Document &m_document;
    tk::CommonDialog &m_dialog;
};
