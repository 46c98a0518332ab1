/*
 * Hands the command line to the runner and returns its exit code.
 */
#include "runner/runner.hpp"

int main(int argc, char** argv) { return velunor::runner::Main(argc, argv); }
