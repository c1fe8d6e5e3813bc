// The figures of one benchmark run: each benchmark records what it measured, its goal and the
// reference taken in the same run, and the run ends with one table of them all.
#pragma once

#include <cstdio>
#include <string>

struct Figure {
    std::string Name;
    double Value = 0;
    std::string Unit;
    double Goal = 0;        // NaN: no goal, shown for information
    bool AtMost = true;     // the goal is an upper bound (else a lower one)
    std::string Reference;  // what it is compared with, already formatted
};

// Keeps the figure, replacing one of the same name (a benchmark may run more than once).
void RecordFigure(const Figure& figure);
bool FigureMet(const Figure& figure);
// The table of every recorded figure, in the order first recorded.
void PrintFigures(std::FILE* out);

// Formatting helpers for references.
std::string Fixed(double value, int decimals);
