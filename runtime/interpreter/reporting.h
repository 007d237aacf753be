// What the interpreter shows the user, through this interface only: the user
// interface (ui/) defines these functions, and no interpreter file includes a
// ui/ header. Besides them an instruction uses what state/ holds: a range's
// progress goes to the window that RunInstructionRange is given.
#pragma once

namespace quolvera {

// Shows the own text prefix (own_texts.h; kNoPrefix: none) in the chosen
// language followed by text in the status line and as a new line of the
// details list; the run log gets the line with the English prefix. Lines of
// 4096 characters or more are dropped. Without an install page it does
// nothing, which is all a silent run needs.
void AddDetailLine(int prefix, const wchar_t* text);

// Every message box of the interpreter: text with ParentWindow as owner and
// Caption as title; the result is the button pressed. The text and the answer
// also go to the run log. In a run started with /silent nothing is shown and
// the box's default button is the answer.
int ReportMessageBox(const wchar_t* text, unsigned int type);

// The details view switch of OP_SET_DETAILS_VIEW: show the list (nonzero) or
// the "Show details" button.
void SetDetailsView(int show);

}  // namespace quolvera
