// velunor-ai-app: the desktop program. Serves the web interface on a loopback port, with the
// stand-in runner under supervision, until SIGINT or SIGTERM.
#include "app/cmd/app/start.hpp"

int main(int argc, char** argv) { return velunor::app::Main(argc, argv); }
