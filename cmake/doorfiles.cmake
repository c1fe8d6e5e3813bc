# The shipped data files into a door directory without touching the sysop's own: a missing file
# is made from the shipped one, a present one is kept. An OSTRTEXT.DAT that differs from the
# shipped text gets the shipped text beside it as OSTRTEXT.DAT.new, to compare and merge by hand.
# Files the module makes itself (osplayer.dat, ostrtime.dat, ostrel.log...) are never named here.
#
# Included at configure (the build directory) and at install (DOOR_INSTALL), with DOOR_DATA (the
# shipped files) and DOOR_DIR set; DOOR_VERBOSE prints what was kept. At install DOOR_USER and DOOR_GROUP (or
# the environment's OSTREL_DOOR_USER and OSTREL_DOOR_GROUP) name who runs the doors: the
# directory and its data files become theirs, so the module can write beside the program.

file(MAKE_DIRECTORY "${DOOR_DIR}")
foreach(shipped IN LISTS DOOR_DATA)
  get_filename_component(name "${shipped}" NAME)
  set(target "${DOOR_DIR}/${name}")
  if(NOT EXISTS "${target}")
    file(COPY_FILE "${shipped}" "${target}")
    if(DOOR_VERBOSE)
      message(STATUS "Made: ${target}")
    endif()
  elseif(name STREQUAL "OSTRTEXT.DAT")
    file(SHA256 "${shipped}" new_sum)
    file(SHA256 "${target}" old_sum)
    if(new_sum STREQUAL old_sum)
      # Merged, or never edited: an older shipped text beside it would only mislead.
      file(REMOVE "${target}.new")
    else()
      file(COPY_FILE "${shipped}" "${target}.new")
      message(STATUS "Kept the edited ${target}; the shipped text is beside it as ${name}.new")
    endif()
  elseif(DOOR_VERBOSE)
    message(STATUS "Kept: ${target}")
  endif()
endforeach()

if(NOT DOOR_INSTALL)
  return()
endif()
if(DEFINED ENV{OSTREL_DOOR_USER})
  set(DOOR_USER "$ENV{OSTREL_DOOR_USER}")
endif()
if(DEFINED ENV{OSTREL_DOOR_GROUP})
  set(DOOR_GROUP "$ENV{OSTREL_DOOR_GROUP}")
endif()
if(DOOR_USER OR DOOR_GROUP)
  # chown's USER: is the user with its login group.
  if(DOOR_USER)
    set(owner "${DOOR_USER}:${DOOR_GROUP}")
    set(tool chown)
  else()
    set(owner "${DOOR_GROUP}")
    set(tool chgrp)
  endif()
  set(owned "${DOOR_DIR}")
  foreach(name IN ITEMS OSTRTEXT.DAT OSTRTEXT.DAT.new wishlist.dat osplayer.dat ostrtime.dat
                        templist.dat ostrel.log)
    if(EXISTS "${DOOR_DIR}/${name}")
      list(APPEND owned "${DOOR_DIR}/${name}")
    endif()
  endforeach()
  execute_process(COMMAND ${tool} ${owner} ${owned} RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "The door directory could not be given to ${owner}: ${why}")
  endif()
  # Group-writable, and the group kept by what the module makes there.
  execute_process(COMMAND chmod 2775 "${DOOR_DIR}")
  list(REMOVE_AT owned 0)
  if(owned)
    execute_process(COMMAND chmod ug+rw ${owned})
  endif()
  message(STATUS "The door directory ${DOOR_DIR} belongs to ${owner}")
else()
  message(STATUS "The door directory ${DOOR_DIR} is writable only by its owner: set "
                 "OSTREL_DOOR_USER (and OSTREL_DOOR_GROUP) to the user the BBS runs doors as")
endif()
