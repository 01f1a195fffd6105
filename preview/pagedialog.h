// A page's alert, confirm, prompt or leave-page question, modal to the preview window only.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

class PageDialog : public QDialog
{
    Q_OBJECT
public:
    enum Kind { Alert, Confirm, Prompt, Leave };

    // origin names who asks ("This page" for a local file); offerStop adds the choice to
    // stop the page's further dialogs. Shown by open(), modal to window alone.
    PageDialog(Kind kind, const QString &origin, const QString &message, const QString &defaultText,
               bool offerStop, QWidget *window);

    // The prompt's answer.
    QString text() const;
    // Whether the user chose to stop the page's further dialogs.
    bool stopRequested() const;

private:
    QLineEdit *m_text = nullptr;
    QCheckBox *m_stop = nullptr;
};
