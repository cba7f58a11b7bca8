# Fails on the faults a newcomer pays for later, over every source file below
# SOURCE_ROOT:
#  - a catch block that holds only comments: a failure handled without a
#    log line leaves no trace (log it with logHandledFailure, or rethrow);
#  - a catch block that says nothing of the failure it ends: it neither
#    logs it, nor rethrows or throws a typed error, nor passes the
#    exception on (std::current_exception()), nor reads the error it caught
#    (to hand it on, or to make of it a value the caller sees; casting it to
#    void, Q_UNUSED or std::ignore is no reading). A block where quiet is
#    the behaviour says why in a comment that begins "Quiet on purpose:", so
#    that each such place is a named exception;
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
#  - a read of the system's clock (Qt's, the standard library's whichever
#    way it is named, the C library's), a new UUID or an elapsed timer
#    outside the composition root and the files that make the seams'
#    production objects: time, identifiers and timers reach a part through
#    the DateProviding, UUIDProviding and MonotonicClock it was given, so
#    that a test can set them. The few reads where only the system's own
#    will do are marked one line at a time, each with why, by a comment on
#    that line that begins "The system's own:"; the rest of such a file is
#    held to the rule like any other. Comments and #include lines read
#    nothing. The local backend, a program of its own without the seams,
#    is outside this rule;
#  - a second seam for waiting: every pause goes through MonotonicClock
#    (core/async/monotonic_clock.h), the one clock tests run in virtual time.
#  - in a part built apart from the core library (the local backend, the
#    HTTP core under both loopback servers), a core header from a folder its
#    library does not link: only core/base (headers alone) and core/http are
#    built into it, and anything else would link by chance or not at all.
#  - a lambda with captures made inside a co_await expression: GCC 12
#    destroys its captures twice (a shared or weak pointer's count then ends
#    one short, and what it holds is freed while still in use). Made first,
#    as a variable, and then awaited, it is destroyed once.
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
set(lambda_in_co_await "co_await[^;]*\\[[^];\n]+\\]${blank}(\\([^)]*\\)${blank})?(mutable${blank})?(->[^{;]*)?{")
set(sleep_seam "virtual[ \t]+QCoro::Task<void>[ \t]+sleep\\(")
set(platform_folder_include "^[ \t]*#[ \t]*include[ \t]*\"platform/[a-z0-9_]+/")
set(platform_call "platform::([a-z][A-Za-z0-9_]*|[A-Z][A-Za-z0-9_]*::[a-z][A-Za-z0-9_]*)${blank}\\(")
set(desktop_object "(std::make_(shared|unique)<|new${blank})([a-z]+::)*Desktop[A-Z][A-Za-z0-9_]*[>({]")
set(system_class "System[A-Z][A-Za-z0-9_]*")
# Made on the heap, as a temporary, or as a variable or member of its own.
set(system_object "(std::make_(shared|unique)<|new${blank})([a-z]+::)*${system_class}[>({]|[(,=]${blank}([a-z]+::)*${system_class}[({]|(^|\n)[ \t]*((static|const|mutable|inline)[ \t]+)*([a-z]+::)*${system_class}[ \t]+[a-z_][A-Za-z0-9_]*[ \t]*[;{(=]")
set(fallback_default "=${blank}([a-z]+::)*system[A-Z][A-Za-z0-9_]*\\(\\)${blank}[,)]")
set(fallback_if "if${blank}\\(![A-Za-z_.>-]+\\)${blank}{?${blank}[A-Za-z_.>-]+${blank}=${blank}([A-Za-z_:]+::shared\\(\\)|std::make_(shared|unique)<(System|Settings|Desktop|Production)[A-Za-z]*>)")

# The system's clock, identifiers and timers, read directly.
set(system_read "QDateTime::current(DateTime(Utc)?|M?Secs(SinceEpoch)?)${blank}\\(|QDate::currentDate${blank}\\(|QTime::currentTime${blank}\\(|QUuid::createUuid(V[35])?${blank}\\(|QElapsedTimer|QDeadlineTimer|(system|steady|high_resolution|utc|tai|gps|file)_clock${blank}::${blank}now${blank}\\(|std::time${blank}\\(|(^|[^A-Za-z0-9_.>:])(::)?time${blank}\\(${blank}(nullptr|NULL|0)?${blank}\\)|clock_gettime${blank}\\(|gettimeofday${blank}\\(|uuid_generate[a-z_]*${blank}\\(")
# Where they may be read: the composition root and the seams' production
# objects; elsewhere, only a line marked as the system's own, with why.
set(clock_seams "^(app/shell/|app/main.cpp$|core/services/system_providers.cpp$|core/async/monotonic_clock.h$|backend/)")
set(clock_mark "//[ \t]*The system's own:[ \t]*[A-Za-z]")

# The parts built apart from the core library, and the core headers they
# may include: those of the folders linked into them.
set(apart_from_core "^(backend|core/http)/")
set(core_include "^[ \t]*#[ \t]*include[ \t]*\"core/")
set(linked_core_include "^[ \t]*#[ \t]*include[ \t]*\"core/(base|http)/")

# What a catch block does to say the failure it ends.
set(says_failure "(^|[^A-Za-z0-9_])(throw|std::current_exception|describe[A-Za-z]*Failure|(log[A-Za-z]*|[a-z][A-Za-z]*Log_?)[ \t]*\\(|qC?(Warning|Critical|Info|Debug)|[A-Z][A-Za-z]*Error(::|\\(|\\{))")

# The block that follows an opening brace, up to its matching brace.
function(block_after tail out)
  set(body "")
  set(depth 1)
  while(depth GREATER 0)
    string(REGEX MATCH "^[^{}]*[{}]" chunk "${tail}")
    if(chunk STREQUAL "")
      break()
    endif()
    string(LENGTH "${chunk}" length)
    string(SUBSTRING "${tail}" ${length} -1 tail)
    string(APPEND body "${chunk}")
    if(chunk MATCHES "{$")
      math(EXPR depth "${depth} + 1")
    else()
      math(EXPR depth "${depth} - 1")
    endif()
  endwhile()
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# Appends to problems each catch block of text that says nothing of its failure.
function(find_silent_catches source text)
  set(found)
  set(rest "${text}")
  set(consumed 0)
  while(TRUE)
    string(REGEX MATCH "catch${blank}\\(([^()]*)\\)${blank}{" head "${rest}")
    if(head STREQUAL "")
      break()
    endif()
    set(caught "${CMAKE_MATCH_1}")
    string(FIND "${rest}" "${head}" at)
    string(LENGTH "${head}" length)
    math(EXPR after "${at} + ${length}")
    math(EXPR head_at "${consumed} + ${at}")
    math(EXPR consumed "${consumed} + ${after}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    block_after("${rest}" body)
    if(body MATCHES "Quiet on purpose:")
      continue()
    endif()
    # A try that only rethrows a failure to ask what it is handles nothing:
    # its catches name the kind, and the caller says the failure.
    string(SUBSTRING "${text}" 0 ${head_at} before)
    string(FIND "${before}" "try {" try_at REVERSE)
    if(NOT try_at EQUAL -1)
      math(EXPR try_at "${try_at} + 5")
      string(SUBSTRING "${text}" ${try_at} -1 tried)
      block_after("${tried}" tried)
      if(tried MATCHES "^${blank}(std::rethrow_exception\\([^;]*\\)|throw)${blank};${blank}}$")
        continue()
      endif()
    endif()
    string(REGEX REPLACE "//[^\n]*" "" code "${body}")
    string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" code "${code}")
    if(code MATCHES "^${blank}}$")
      continue() # a block of comments only, reported above
    endif()
    if(code MATCHES "${says_failure}")
      continue()
    endif()
    # The name is taken from the last match made: a test after it would
    # leave it empty, and every named error would seem read.
    if(NOT caught MATCHES "\\.\\.\\." AND caught MATCHES "([A-Za-z_][A-Za-z0-9_]*)${blank}$")
      set(name "${CMAKE_MATCH_1}")
      # Only silenced: the compiler's warning is, the failure is not.
      string(REGEX REPLACE "(\\(void\\)|static_cast<void>\\(|Q_UNUSED\\(|std::ignore${blank}=)${blank}${name}" "" code "${code}")
      if(NOT caught MATCHES "^${blank}${name}${blank}$" AND code MATCHES "(^|[^A-Za-z0-9_.])${name}([^A-Za-z0-9_]|$)")
        continue() # the error itself is read or passed on
      endif()
    endif()
    string(REGEX REPLACE "[ \t\r\n]+" " " shown "catch (${caught}) {${body}")
    string(REPLACE ";" "" shown "${shown}")
    string(LENGTH "${shown}" length)
    if(length GREATER 120)
      string(SUBSTRING "${shown}" 0 117 shown)
      string(APPEND shown "...")
    endif()
    list(APPEND found "${source}: a failure handled without a word: ${shown}")
  endwhile()
  set(problems ${problems} ${found} PARENT_SCOPE)
endfunction()

# Appends to problems each line of text that reads the system's clock,
# identifiers or timers and is not marked as the system's own.
function(find_clock_reads source text)
  set(found)
  # One list item a line: the list's own separator is kept apart first.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "${system_read}" OR line MATCHES "${clock_mark}" OR line MATCHES "^[ \t]*#[ \t]*include")
      continue()
    endif()
    string(REGEX REPLACE "//.*" "" code "${line}")
    if(code MATCHES "${system_read}")
      string(REGEX MATCH "${system_read}" read "${code}")
      string(REGEX REPLACE "^[^A-Za-z_:]+" "" read "${read}")
      string(STRIP "${code}" code)
      string(REPLACE "<semicolon>" "" code "${code}")
      list(APPEND found "${source}: the system's clock, identifiers or timers read outside their seams: ${read} (line ${number}: ${code})")
    endif()
  endforeach()
  set(problems ${problems} ${found} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/*.h ${SOURCE_ROOT}/*.cpp)
foreach(source ${sources})
  file(READ ${SOURCE_ROOT}/${source} text)
  string(REGEX MATCHALL "${comment_only_catch}" found "${text}")
  foreach(match ${found})
    string(REGEX REPLACE "[ \t\r\n]+" " " match "${match}")
    list(APPEND problems "${source}: a catch block with comments only: ${match}")
  endforeach()
  find_silent_catches("${source}" "${text}")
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
  if(source MATCHES "${apart_from_core}")
    file(STRINGS ${SOURCE_ROOT}/${source} includes REGEX "${core_include}")
    foreach(line ${includes})
      if(NOT line MATCHES "${linked_core_include}")
        list(APPEND problems "${source}: a core header its library does not link: ${line}")
      endif()
    endforeach()
  endif()
  if(NOT source MATCHES "${clock_seams}" AND text MATCHES "${system_read}")
    find_clock_reads("${source}" "${text}")
  endif()
  if(NOT source STREQUAL "core/async/monotonic_clock.h" AND text MATCHES "${sleep_seam}")
    list(APPEND problems "${source}: a seam for waiting beside MonotonicClock")
  endif()
  # Comments name the fault; only code commits it.
  string(REGEX REPLACE "//[^\n]*" "" code "${text}")
  string(REGEX MATCHALL "${lambda_in_co_await}" found "${code}")
  foreach(match ${found})
    string(REGEX REPLACE "[ \t\r\n]+" " " match "${match}")
    list(APPEND problems "${source}: a lambda made inside a co_await expression: ${match}")
  endforeach()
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
