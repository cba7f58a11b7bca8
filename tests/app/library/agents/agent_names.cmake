# The program's shared code names no agent: what differs from agent to agent
# lives in the agent's own folder under app/model/agent_providers/, which a
# new agent adds beside the others with its registration line there; only
# the composition root (app/shell/model_environment.*) also makes the parts
# an agent takes from the desktop. Fails on every other line of app/ or
# onboarding/ that picks out one agent by its kind or its own types.
#
#   cmake -DSOURCE_ROOT=<src> -P agent_names.cmake
if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "SOURCE_ROOT is not set")
endif()
file(GLOB_RECURSE files RELATIVE ${SOURCE_ROOT}
  ${SOURCE_ROOT}/app/*.cpp ${SOURCE_ROOT}/app/*.h ${SOURCE_ROOT}/onboarding/*.cpp ${SOURCE_ROOT}/onboarding/*.h)
set(found "")
foreach(file IN LISTS files)
  if(file MATCHES "^app/model/agent_providers/" OR file MATCHES "^app/shell/model_environment\\.")
    continue()
  endif()
  file(STRINGS ${SOURCE_ROOT}/${file} lines REGEX "AIProviderKind::(claude|codex)|ClaudeDestination|ClaudeCoordinating|CodexTaskCoordinator")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND found "\n  ${file}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Shared code names an agent; move it into the agent's provider:${found}")
endif()
message(STATUS "No shared code names an agent (${SOURCE_ROOT}).")
