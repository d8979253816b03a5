# zav_precompile(<target> <set>...)
# Precompiles the heavy headers that most sources of <target> include, once
# per target: STD (the standard library), JSON (nlohmann-json), GTEST
# (GoogleTest and GoogleMock), GTK (GTK 3 and WebKitGTK). A source still
# includes what it uses; the precompiled header only makes that cheap.
# Only for targets with enough sources to pay for building the header.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns it off (e.g. to check includes).
set(ZAV_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <sstream> <string> <string_view> <thread> <utility> <vector>)
set(ZAV_PCH_JSON <nlohmann/json.hpp>)
set(ZAV_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(ZAV_PCH_GTK <gtk/gtk.h> <webkit2/webkit2.h>)

function(zav_precompile target)
  set(headers "")
  foreach(set IN LISTS ARGN)
    list(APPEND headers ${ZAV_PCH_${set}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# ccache caches a build that uses a precompiled header only when told that
# the header's macros and time stamps are safe to ignore.
function(zav_ccache_for_pch lang)
  set(launcher "${CMAKE_${lang}_COMPILER_LAUNCHER}")
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS OR NOT launcher MATCHES "ccache")
    return()
  endif()
  if(launcher MATCHES "CCACHE_SLOPPINESS")
    return()
  endif()
  set(CMAKE_${lang}_COMPILER_LAUNCHER
    "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${launcher}"
    PARENT_SCOPE)
endfunction()
