// The splash window shown for two seconds at start-up.
#pragma once

#include "toolkit/toolkit.h"

class QLabel;
class QTimer;

class Form2 : public tk::Form
{
    Q_OBJECT
public:
    static constexpr int SplashMilliseconds = 2000;

    // Children of the window, which deletes them; null before createControls and again after
    // forgetControls.
    QTimer *Timer1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;

    void Timer1_Timer();

Q_SIGNALS:
    // The splash's time is up: the editor window is to show.
    void editorWanted();

protected:
    void createControls(tk::FormWindow *window) override;
    void forgetControls() override;
};
