// Marks what the shared library exports; everything else stays hidden.
#pragma once
#define CORVANE_API __attribute__((visibility("default")))
