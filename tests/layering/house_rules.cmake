# Fails on the faults a newcomer pays for later, over every source file below
# SOURCE_ROOT:
#  - a catch block that holds only comments: a failure handled without a
#    log line leaves no trace (log it with logHandledFailure, or rethrow);
#  - a desktop header (X11, xcb, AT-SPI, libsecret, Wayland) or a desktop
#    service's bus name (the portal, the accessibility bus) outside
#    platform/: every desktop mechanism is reached through the platform's
#    factory;
#  - outside platform/ and the composition root (app/shell, app/main.cpp),
#    a header of one of the platform's own folders (only the interfaces at
#    its top are the application's), a call of a platform function
#    ("platform::startDetached(", "platform::DesktopSession::detect("), or
#    a Desktop* object made on the heap: the desktop is reached through the
#    DesktopPlatform the root made, so that a test can give it another;
#  - a System* object (the system's clock, identifiers, terminal...) made
#    anywhere but in the composition root or the file that defines its
#    class: the program shares one of each, and a part that makes its own
#    cannot be given a test's;
#  - a constructor that falls back to a production object when a
#    collaborator is missing ("x ? std::move(x) : Files::shared()", or
#    "if (!x) x = std::make_shared<SystemX>()"): the composition root in
#    app/shell passes every collaborator, so a test that forgets one fails
#    instead of reaching this computer's files or desktop; nor does a
#    parameter default to one ("= systemAudioEngineFactory()");
#  - a second seam for waiting: every pause goes through MonotonicClock
#    (core/async/monotonic_clock.h), the one clock tests run in virtual time.
# With DOCUMENT and MAX_LINES, the document must also stay that short, and
# be the index of the decisions beside it: every file of decisions/ is
# linked from it, and every link names a file there (a decision nobody can
# find from the map is as good as lost).
#
# Run as: cmake -DSOURCE_ROOT=<folder> [-DDOCUMENT=<file> -DMAX_LINES=<n>]
#         -P house_rules.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "SOURCE_ROOT is not set")
endif()

set(problems)
set(blank "[ \t\r\n]*")
set(comment_only_catch "catch${blank}\\([^)]*\\)${blank}{${blank}(//[^\n]*\n${blank})*}")
set(desktop_include "^[ \t]*#[ \t]*include[ \t]*<(X11/|xcb/|atspi|libsecret|wayland-client|KWayland)")
set(desktop_service "\"org\\.freedesktop\\.portal\\.|\"org\\.a11y\\.")
set(fallback_ternary "[A-Za-z_.]+${blank}\\?${blank}std::move\\([A-Za-z_.]+\\)${blank}:${blank}[A-Za-z_:<>]*(::shared\\(\\)|std::make_shared|std::make_unique)")
set(sleep_seam "virtual[ \t]+QCoro::Task<void>[ \t]+sleep\\(")
set(platform_folder_include "^[ \t]*#[ \t]*include[ \t]*\"platform/[a-z0-9_]+/")
set(platform_call "platform::([a-z][A-Za-z0-9_]*|[A-Z][A-Za-z0-9_]*::[a-z][A-Za-z0-9_]*)${blank}\\(")
set(desktop_object "(std::make_(shared|unique)<|new${blank})([a-z]+::)*Desktop[A-Z][A-Za-z0-9_]*[>({]")
set(system_class "System[A-Z][A-Za-z0-9_]*")
# Made on the heap, as a temporary, or as a variable or member of its own.
set(system_object "(std::make_(shared|unique)<|new${blank})([a-z]+::)*${system_class}[>({]|[(,=]${blank}([a-z]+::)*${system_class}[({]|(^|\n)[ \t]*((static|const|mutable|inline)[ \t]+)*([a-z]+::)*${system_class}[ \t]+[a-z_][A-Za-z0-9_]*[ \t]*[;{(=]")
set(fallback_default "=${blank}([a-z]+::)*system[A-Z][A-Za-z0-9_]*\\(\\)${blank}[,)]")
set(fallback_if "if${blank}\\(![A-Za-z_.>-]+\\)${blank}{?${blank}[A-Za-z_.>-]+${blank}=${blank}([A-Za-z_:]+::shared\\(\\)|std::make_(shared|unique)<(System|Settings|Desktop|Production)[A-Za-z]*>)")

file(GLOB_RECURSE sources RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/*.h ${SOURCE_ROOT}/*.cpp)
foreach(source ${sources})
  file(READ ${SOURCE_ROOT}/${source} text)
  string(REGEX MATCHALL "${comment_only_catch}" found "${text}")
  foreach(match ${found})
    string(REGEX REPLACE "[ \t\r\n]+" " " match "${match}")
    list(APPEND problems "${source}: a catch block with comments only: ${match}")
  endforeach()
  if(NOT source MATCHES "^platform/")
    file(STRINGS ${SOURCE_ROOT}/${source} includes REGEX "${desktop_include}")
    foreach(line ${includes})
      list(APPEND problems "${source}: a desktop header outside platform/: ${line}")
    endforeach()
    if(text MATCHES "${desktop_service}")
      list(APPEND problems "${source}: a desktop service named outside platform/: ${CMAKE_MATCH_0}")
    endif()
  endif()
  set(root_or_platform FALSE)
  if(source MATCHES "^platform/|^app/shell/|^app/main.cpp$")
    set(root_or_platform TRUE)
  endif()
  if(NOT root_or_platform)
    file(STRINGS ${SOURCE_ROOT}/${source} includes REGEX "${platform_folder_include}")
    foreach(line ${includes})
      list(APPEND problems "${source}: a header of the platform's own below its interfaces: ${line}")
    endforeach()
    foreach(pattern platform_call desktop_object)
      string(REGEX MATCHALL "${${pattern}}" found "${text}")
      foreach(match ${found})
        string(REGEX REPLACE "[ \t\r\n]+" " " match "${match}")
        list(APPEND problems "${source}: a desktop mechanism not taken from the platform: ${match}")
      endforeach()
    endforeach()
  endif()
  if(NOT source MATCHES "^app/shell/|^app/main.cpp$")
    # The classes this file defines may be made here (a module's own maker).
    string(REGEX MATCHALL "(class|struct)[ \t]+${system_class}" defined "${text}")
    list(TRANSFORM defined REPLACE "^(class|struct)[ \t]+" "")
    string(REGEX MATCHALL "${system_object}" found "${text}")
    foreach(match ${found})
      string(REGEX MATCH "${system_class}" made "${match}")
      if(NOT made IN_LIST defined)
        string(REGEX REPLACE "^[(,=\n \t]+" "" match "${match}")
        string(REGEX REPLACE "[ \t\r\n]+" " " match "${match}")
        list(APPEND problems "${source}: a production object made outside the composition root: ${match}")
      endif()
    endforeach()
  endif()
  if(NOT source STREQUAL "core/async/monotonic_clock.h" AND text MATCHES "${sleep_seam}")
    list(APPEND problems "${source}: a seam for waiting beside MonotonicClock")
  endif()
  if(NOT source MATCHES "^app/shell/|^app/main.cpp$")
    foreach(pattern fallback_ternary fallback_if fallback_default)
      string(REGEX MATCHALL "${${pattern}}" found "${text}")
      foreach(match ${found})
        string(REGEX REPLACE "[ \t\r\n]+" " " match "${match}")
        list(APPEND problems "${source}: a production object where a collaborator is missing: ${match}")
      endforeach()
    endforeach()
  endif()
endforeach()

if(DOCUMENT)
  file(STRINGS ${DOCUMENT} lines)
  list(LENGTH lines count)
  if(count GREATER MAX_LINES)
    list(APPEND problems "${DOCUMENT}: ${count} lines, more than ${MAX_LINES}: decisions go to docs/decisions/")
  endif()
  get_filename_component(document_folder ${DOCUMENT} DIRECTORY)
  file(READ ${DOCUMENT} document_text)
  file(GLOB decisions RELATIVE ${document_folder} ${document_folder}/decisions/*.md)
  foreach(decision ${decisions})
    string(FIND "${document_text}" "(${decision})" at)
    if(at EQUAL -1)
      list(APPEND problems "${DOCUMENT}: ${decision} is not in the index")
    endif()
  endforeach()
  string(REGEX MATCHALL "\\(decisions/[^)]+\\)" links "${document_text}")
  foreach(link ${links})
    string(REGEX REPLACE "^\\((.*)\\)$" "\\1" link "${link}")
    if(NOT EXISTS ${document_folder}/${link})
      list(APPEND problems "${DOCUMENT}: the index names ${link}, which is no file")
    endif()
  endforeach()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "House rules broken:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "House rules: ${count} files, none broken")
