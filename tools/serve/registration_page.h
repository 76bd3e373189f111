// The registration page that `idr210 serve` answers GET / with: plain HTML, CSS and JavaScript,
// no external resource.
#pragma once

extern const char* const kRegistrationPage;
