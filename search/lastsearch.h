// The last search of the run: what Find and Replace look for and put in its place, which
// way, and this run's last searches and replacements, for the windows to show and take.
#pragma once

#include "search/textsearch.h"

#include <QString>
#include <QStringList>

struct LastSearch
{
    // The last search and replacement, and its direction.
    textsearch::Request request;
    QString replaceWith;
    bool up = false;
    // Within the lines selected when the window opened, while it is open.
    bool inSelection = false;

    // This run's last searches and replacements, the latest first.
    static constexpr int HistoryLength = 20;
    QStringList findHistory;
    QStringList replaceHistory;
};
