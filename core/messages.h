// User messages go to the host's echo routine (level 6); dropped when the host has none.
#pragma once

void EchoMessage(const char* text);
