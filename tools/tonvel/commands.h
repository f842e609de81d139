#pragma once

namespace tonvel::tool {

// Each command gets its own argv, argv[0] being the command's name.
int RunVersion(int argc, char** argv);
int RunEncode(int argc, char** argv);
int RunDecode(int argc, char** argv);
int RunConvert(int argc, char** argv);

}  // namespace tonvel::tool
