// --trace: each call into the host framework and the simulated SDK, and what it answered, one line
// each on standard error as it happens, with what the calls carry of a visitor masked.
#pragma once

#include <string>

// Starts the trace for the rest of the program; nothing of it is kept.
void traceCalls();

// A call's journal entry ("InitComm(1001)") and a call's answer ("InitComm", "1") as the trace
// shows them, in UTF-8: the card's texts, which the module trims, are "<card text>", the serial
// numbers it formats "<card number>", and the number in a portrait file's name "<ID number>".
std::string tracedCall(const std::string& entry);
std::string tracedAnswer(const std::string& name, const std::string& answer);
