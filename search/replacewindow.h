// The Replace window: the Find window's search, with a replacement for one match or all.
#pragma once

#include "search/findwindow.h"

class ReplaceWindow : public FindWindow
{
    Q_OBJECT
public:
    using FindWindow::FindWindow;

    QLabel *Label2 = nullptr;
    // An editable drop-down of this run's last replacements; txtReplace is its text field.
    QComboBox *cboReplace = nullptr;
    QLineEdit *txtReplace = nullptr;
    QPushButton *cmdReplace = nullptr;
    QPushButton *cmdReplaceAll = nullptr;

    void cmdReplace_Click();
    void cmdReplaceAll_Click();

    void prepare(const QString &what, bool selectionOffered) override;
    void takeRequest() override;
    void fillHistory() override;

Q_SIGNALS:
    // Replace and Replace All, with the search and the replacement taken.
    void replaceWanted();
    void replaceAllWanted();

protected:
    void createControls(tk::FormWindow *window) override;
    void forgetControls() override;
    int rowsOffset() const override { return 420; }
    QString title() const override { return QStringLiteral("Replace"); }
    int middleButtons() const override { return 2; }
};
