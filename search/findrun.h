// One Find Next as work that can stop and go on: from the selection to the end of the
// text (or back to its start), then once round from the other end. An expression is
// searched a slice of whole lines at a time, so a long search over a large page leaves
// the window free between slices.
#pragma once

#include "search/textsearch.h"

class NotepadBox;

class FindRun
{
public:
    FindRun(NotepadBox *box, const textsearch::Request &request, bool upwards);

    QString error() const { return m_finder.error(); }

    enum class Status { Found, NotFound, Going };
    // Searches on until there is an answer or about budgetMs have gone by.
    Status step(qint64 budgetMs);
    textsearch::Match match() const { return m_match; }
    bool wrapped() const { return m_stage == 1; }
    bool upwards() const { return m_upwards; }

private:
    void startStage();
    // One slice of the current stage: true when it ends the stage or found the match.
    bool slice();
    qint64 lineStartAt(qint64 pos) const;
    bool isCaret(const textsearch::Match &m) const;

    NotepadBox *m_box;
    textsearch::Finder m_finder;
    bool m_upwards;
    bool m_sliced;
    qint64 m_selStart, m_selEnd, m_length;
    int m_stage = 0; // 0: from the selection on; 1: round from the other end; 2: done
    qint64 m_from = 0, m_to = 0; // what of the stage is still to search
    textsearch::Match m_match;
};
