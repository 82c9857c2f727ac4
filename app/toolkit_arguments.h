#pragma once
// The argument list that the program hands to QApplication.
//
// Qt reads options of its own from the command line it is given (-stylesheet, -qwindowtitle,
// -qwindowgeometry, -reverse, -platform and more), and they would change the fixed caption, place and
// colours of the window. The program takes no command line, so Qt is given the program's name alone.
#include <string>

namespace plukora {

class ToolkitArguments {
public:
    // `argv` as main() received it; only its first entry, the program's name, is kept.
    ToolkitArguments(int argc, char** argv);
    ToolkitArguments(const ToolkitArguments&) = delete;
    ToolkitArguments& operator=(const ToolkitArguments&) = delete;

    // For QApplication, which keeps both references for its whole life: this object must outlive it.
    int& argc() { return m_argc; }
    char** argv() { return m_argv; }

private:
    std::string m_program;
    int m_argc = 1;
    char* m_argv[2] = {nullptr, nullptr};
};

} // namespace plukora
