# Warnings for our own code only; third-party headers come in as system includes.
add_library(tonvel_warnings INTERFACE)
target_compile_options(tonvel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  $<$<BOOL:${TONVEL_WERROR}>:-Werror>)
