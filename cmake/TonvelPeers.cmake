# Peer libraries that tests and benchmarks measure against, found once.
# tonvel_use_peer(<target> <NAME> <pkg-config modules...>) links the peer when
# it is installed and defines TONVEL_HAVE_<NAME>=1; a missing peer is left out.
function(tonvel_use_peer target name)
  string(TOLOWER ${name} lower)
  if(NOT TARGET tonvel_peer_${lower})
    pkg_check_modules(TONVEL_PEER_${name} QUIET IMPORTED_TARGET GLOBAL ${ARGN})
    if(TONVEL_PEER_${name}_FOUND)
      add_library(tonvel_peer_${lower} INTERFACE IMPORTED GLOBAL)
      target_link_libraries(tonvel_peer_${lower} INTERFACE PkgConfig::TONVEL_PEER_${name})
    endif()
  endif()
  if(TARGET tonvel_peer_${lower})
    target_link_libraries(${target} PRIVATE tonvel_peer_${lower})
    target_compile_definitions(${target} PRIVATE TONVEL_HAVE_${name}=1)
  else()
    message(STATUS "${target}: ${lower} not found, it is left out")
  endif()
endfunction()
