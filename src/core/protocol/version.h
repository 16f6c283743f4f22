// The release of this build, as the programs print it for --version and in the About box.
#pragma once

namespace zorvan {

// "1.10": the project's version from the build.
const char* ProgramVersion();

}  // namespace zorvan
