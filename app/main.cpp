#include "app/program.h"
#include "console/real_console.h"

int main() { return velmo::RunOnRealConsole(velmo::RunProgram); }
