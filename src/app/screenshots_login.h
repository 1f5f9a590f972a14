#pragma once
// The sign-in and sign-up screens and the banners, in every state a user
// meets, written as `<screen>-<state>-<lang>-<scale>.png`.

class QString;

namespace brisquel::sheets {
// Answers how many files were written, or -1 when one could not be.
int login_screens(const QString& folder);
}
