#include "frame/frame.h"

int main(int argc, char** argv) { return OstrelMain(argc, argv); }
