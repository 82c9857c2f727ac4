#include "app/toolkit_arguments.h"

namespace plukora {

ToolkitArguments::ToolkitArguments(int argc, char** argv)
    : m_program(argc > 0 && argv && argv[0] ? argv[0] : "plukora")
{
    m_argv[0] = m_program.data();
}

} // namespace plukora
