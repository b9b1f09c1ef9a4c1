#pragma once
#include <string_view>

// A modal box without owner, one OK button and the error icon; returns when it is closed.
// Failures are not reported: the caller goes on as after the click.
void show_error_message_box(std::string_view text, std::string_view caption);
