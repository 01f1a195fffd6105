/*
 * Builds one dialog for four kinds of page question. The constructor does all the work: the kind
 * picks the heading, the words, the buttons and whether there is an answer field. The answer field
 * and the stop box stay null when they are not made, and the two accessors allow for that. The
 * buttons end the dialog through accept or reject.
 */
#include "preview/pagedialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// A Leave question shows fixed wording and ignores origin and message; defaultText is used for
// Prompt alone.
PageDialog::PageDialog(Kind kind, const QString &origin, const QString &message, const QString &defaultText,
                       bool offerStop, QWidget *window)
    : QDialog(window)
{
    setObjectName(QStringLiteral("PageDialog"));
    setWindowTitle(QGuiApplication::applicationDisplayName());
    // Modal to the preview window only: the editor and every other window stay usable.
    setWindowModality(Qt::WindowModal);

    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(kind == Leave ? tr("Leave this page?") : tr("%1 says:").arg(origin), this);
    // The origin is shown literally too, so markup in it stays visible as text.
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    // The page's own words, as plain text: a page cannot format the program's dialog.
    auto *words = new QLabel(kind == Leave ? tr("Changes that you made may not be saved.") : message, this);
    words->setObjectName(QStringLiteral("message"));
    words->setTextFormat(Qt::PlainText);
    words->setWordWrap(true);
    words->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(words);

    if (kind == Prompt) {
        m_text = new QLineEdit(defaultText, this);
        m_text->setObjectName(QStringLiteral("answer"));
        // With the default text selected, the first key typed replaces it.
        m_text->selectAll();
        layout->addWidget(m_text);
    }
    if (offerStop) {
        m_stop = new QCheckBox(tr("&Stop this page's dialogs"), this);
        m_stop->setObjectName(QStringLiteral("stopDialogs"));
        layout->addWidget(m_stop);
    }

    auto *buttons = new QDialogButtonBox(this);
    if (kind == Leave) {
        buttons->addButton(tr("&Leave"), QDialogButtonBox::AcceptRole)->setDefault(true);
        buttons->addButton(tr("S&tay"), QDialogButtonBox::RejectRole);
    } else {
        buttons->addButton(QDialogButtonBox::Ok)->setDefault(true);
        // An alert has nothing to decide, so it gets OK alone.
        if (kind != Alert)
            buttons->addButton(QDialogButtonBox::Cancel);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    if (m_text)
        m_text->setFocus();
    // Wide enough for its title.
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) * 2 + 120);
}

// Returns what the field holds even after Cancel, so the caller must check the dialog's result to
// tell an empty answer from a refusal.
QString PageDialog::text() const { return m_text ? m_text->text() : QString(); }

// False when the choice was not offered.
bool PageDialog::stopRequested() const { return m_stop && m_stop->isChecked(); }
