// The table `make bench` ends with: every figure next to its goal and its reference.
#include "figures.h"

#include <cmath>
#include <vector>

namespace {

// RecordFigure fills this and PrintFigures reads it. A vector keeps the rows in the order of first
// recording, and a name is found by linear scan.
std::vector<Figure> Figures;

}  // namespace

void RecordFigure(const Figure& figure) {
    for (Figure& f : Figures) {
        if (f.Name == figure.Name) {
            // Overwriting in place keeps the row's position while the latest run supplies the
            // numbers.
            f = figure;
            return;
        }
    }
    Figures.push_back(figure);
}

bool FigureMet(const Figure& figure) {
    // Comparisons with NaN are false, so without this test a figure without a goal would count as
    // missed.
    if (std::isnan(figure.Goal)) return true;
    return figure.AtMost ? figure.Value <= figure.Goal : figure.Value >= figure.Goal;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

namespace {

// Enough decimals that a small figure does not show as 0.
std::string Shown(double value) {
    double a = std::fabs(value);
    // Precision falls as size grows: 250.4 shows as 250, 12.34 as 12.3, 0.03 as 0.030 and 0.004 as
    // 0.0040.
    int decimals = a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : a >= 0.01 ? 3 : 4;
    return Fixed(value, decimals);
}

}  // namespace

void PrintFigures(std::FILE* out) {
    std::fprintf(out, "\n%-36s %14s %-12s %-14s %-5s %s\n", "Figure", "Measured", "Unit", "Goal",
                 "Met", "Reference");
    for (const Figure& f : Figures) {
        std::string goal = "-";
        if (!std::isnan(f.Goal)) goal = std::string(f.AtMost ? "<= " : ">= ") + Shown(f.Goal);
        const char* met = std::isnan(f.Goal) ? "-" : FigureMet(f) ? "yes" : "NO";
        std::fprintf(out, "%-36s %14s %-12s %-14s %-5s %s\n", f.Name.c_str(),
                     Shown(f.Value).c_str(), f.Unit.c_str(), goal.c_str(), met,
                     f.Reference.c_str());
    }
}
