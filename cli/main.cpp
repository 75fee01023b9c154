#include <cstdio>

#include "run.h"

int main(int argc, char** argv) { return edp::cli::run(argc, argv, stdout, stderr); }
