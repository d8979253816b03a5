# zav_precompile(<target> <set>...)
# Precompiles the heavy headers that most sources of <target> include: STD
# (the standard library), JSON (nlohmann-json), GTEST (GoogleTest and
# GoogleMock), GTK (GTK 3 and WebKitGTK). A source still includes what it
# uses; the precompiled header only makes that cheap.
# The header is built once for every target that asks for the same sets and
# is of the same kind (executables are built as PIE, libraries as PIC, and a
# header built one way is refused the other way): the first such target
# builds it, the others reuse it. Their other options may differ only in
# what the headers do not read (their own -D and include folders).
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns it off (e.g. to check includes).
set(ZAV_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <sstream> <string> <string_view> <thread> <utility> <vector>)
set(ZAV_PCH_JSON <nlohmann/json.hpp>)
set(ZAV_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(ZAV_PCH_GTK <gtk/gtk.h> <webkit2/webkit2.h>)

function(zav_precompile target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(kind exe)
  else()
    set(kind lib)
  endif()
  # -pthread (which GLib's and GoogleTest's flags bring to some targets)
  # defines _REENTRANT, and a header built without a macro is refused with
  # it: every target that shares one compiles with it.
  target_compile_options(${target} PRIVATE -pthread)
  list(JOIN ARGN "_" sets)
  set(key ZAV_PCH_HOST_${kind}_${sets})
  get_property(host GLOBAL PROPERTY ${key})
  if(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
    return()
  endif()
  set(headers "")
  foreach(set IN LISTS ARGN)
    list(APPEND headers ${ZAV_PCH_${set}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  set_property(GLOBAL PROPERTY ${key} ${target})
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
