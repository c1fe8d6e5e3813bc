// The line engine's calls that the game makes (through door/play.h): colour-coded output with
// its paging, and input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// output.cpp: backtick colour codes turned into ANSI for the caller and colours on
// the operator's screen; PrintLn counts lines and pauses a full page with "<More>".

void Print(std::string_view text);
void PrintLn(std::string_view text);
void ClearScreen();

// ---------------------------------------------------------------------------------------------
// input.cpp: a key from the caller or the operator, an echoed line, a number.

uint8_t GetKey();
void WaitKey(uint8_t& key);
void InputLine(std::string& line);
void InputNumber(int32_t& n);
