// The signals that ask a program to end (SIGTERM, SIGHUP, SIGINT) and the session
// manager's logout, turned into the program's own way of ending.
#pragma once

class QSessionManager;

namespace endingsignals {

// From now on SIGTERM, SIGHUP and SIGINT end the program as when its last window closes,
// without asking anything: the event loops are left with status 0, a prompt that is up
// answers Cancel, and the program's clean-up runs. Needs the application object.
void install();

// The logout's question: where the session lets the program ask, the save-changes
// question as the editor's close button asks it; Cancel, or a save that does not
// happen, cancels the logout.
void commitData(QSessionManager &manager);
// The same decision without a session manager: whether the logout may go on.
bool logoutMayProceed(bool mayAsk);

} // namespace endingsignals
