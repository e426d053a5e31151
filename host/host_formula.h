// Formula computation: a formula evaluated against a note. The compiled
// form of a formula is its validated text (trailing NULs ignored), so a
// formula that cannot be evaluated still reads as itself.
//
// The language is the small part of the platform's formula language that
// the engine's callers use: string literals in double quotes (backslash
// escapes), numbers, item names, the operators ":" (list), "+ - * /",
// "= != < > <= >=", "& | !", parentheses and ";" between statements (the
// last value is the result), a leading SELECT; functions @If, @True,
// @False, @All, @Text, @Contains, @Begins, @Ends, @LowerCase, @UpperCase,
// @Trim, @Implode, @IsAvailable. Any other function is accepted when a
// formula is started and fails when it is evaluated.
#pragma once
#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

constexpr STATUS ERR_HOST_FORMULA_SYNTAX = 0x1301;       // a formula that does not parse
constexpr STATUS ERR_HOST_FORMULA_UNSUPPORTED = 0x1302;  // a function or construct this host lacks

// Compiles formula text (length bytes, TEXT_TO_NUL: up to its NUL) into a
// new block that the caller frees; the compiled form is the checked text.
// ERR_HOST_FORMULA_SYNTAX when it does not parse, with the offset of the
// error in the text in *errorOffset when that is given. The name is not used.
STATUS HostFormulaCompile(const char* name, const char* text, uint16_t length, DHANDLE* formula,
                          uint16_t* compiledLength, uint16_t* errorOffset = nullptr);
// The text of a compiled formula in a new block (not terminated) that the
// caller frees. Flags must be 0.
STATUS HostFormulaToText(const char* compiled, uint16_t length, uint16_t flags, DHANDLE* text,
                         uint16_t* textLength);

// Starts a computation on a compiled formula of length bytes (TEXT_TO_NUL:
// up to its NUL). ERR_HOST_FORMULA_SYNTAX when it does not parse.
STATUS HostComputeStart(const char* compiled, uint16_t length, DHANDLE* computation);
// Evaluates against a note (0: no note; item names are then empty). The
// result is a new block: its 16-bit data type (1280 text, 1281 text list,
// 768 number, 769 number list), then the value; the caller frees it.
STATUS HostComputeEvaluate(DHANDLE computation, DHANDLE note, DHANDLE* result, uint16_t* resultLength);
STATUS HostComputeStop(DHANDLE computation);

#pragma GCC visibility pop
