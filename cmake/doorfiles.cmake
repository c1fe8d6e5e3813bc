# The shipped data files into a door directory without touching the sysop's own: a missing file
# is made from the shipped one, a present one is kept. An OSTRTEXT.DAT that differs from the
# shipped text gets the shipped text beside it as OSTRTEXT.DAT.new, to compare and merge by hand.
# Files the module makes itself (osplayer.dat, ostrtime.dat, ostrel.log...) are never named here.
#
# Included at configure (the build directory) and at install (DOOR_INSTALL), with DOOR_DATA (the
# shipped files) and DOOR_DIR set; DOOR_VERBOSE prints what was kept. At install DOOR_USER and
# DOOR_GROUP (or the environment's OSTREL_DOOR_USER and OSTREL_DOOR_GROUP) name who runs the
# doors: the directory and its data files become theirs, so the module can write beside the
# program. DOOR_PROGRAM, the built program, goes in last, once the files it reads are there.
#
# Every file is written under a temporary name and renamed into place, so an install cut short
# (a kill, a full disk) leaves each file whole, old or new: a cut OSTRTEXT.DAT would be taken for
# the sysop's edit by every later install, and a cut program is no door at all.

# `from` copied to `to`, whole or not at all; EXECUTABLE makes it a program (mode 755, stripped
# at `cmake --install --strip`).
function(door_copy from to)
  string(RANDOM LENGTH 12 tag)
  set(part "${to}.${tag}.install-part")
  file(COPY_FILE "${from}" "${part}" RESULT failed)
  if(NOT failed AND ARGN STREQUAL "EXECUTABLE")
    if(CMAKE_INSTALL_DO_STRIP AND DOOR_STRIP)
      execute_process(COMMAND "${DOOR_STRIP}" "${part}" RESULT_VARIABLE failed)
    endif()
    file(CHMOD "${part}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  if(NOT failed)
    file(RENAME "${part}" "${to}" RESULT failed)
  endif()
  if(failed)
    file(REMOVE "${part}")
    message(FATAL_ERROR "${to} could not be written (${failed}); it is as it was")
  endif()
endfunction()

set(door_existed FALSE)
if(IS_DIRECTORY "${DOOR_DIR}")
  set(door_existed TRUE)
endif()
file(MAKE_DIRECTORY "${DOOR_DIR}")
# What a killed install left behind.
file(GLOB parts "${DOOR_DIR}/*.install-part")
if(parts)
  file(REMOVE ${parts})
endif()
set(made "")
foreach(shipped IN LISTS DOOR_DATA)
  get_filename_component(name "${shipped}" NAME)
  set(target "${DOOR_DIR}/${name}")
  if(NOT EXISTS "${target}")
    door_copy("${shipped}" "${target}")
    list(APPEND made "${target}")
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
      door_copy("${shipped}" "${target}.new")
      list(APPEND made "${target}.new")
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

# A file for chown and chmod: the door user owns the directory and may have put a link in place
# of any file, which would hand root's chown whatever it points at.
function(door_owned_files out)
  set(files "")
  foreach(file IN LISTS ARGN)
    if(IS_SYMLINK "${file}")
      message(STATUS "Left the link ${file} as it is: give what it points at to the door user "
                     "yourself")
    elseif(EXISTS "${file}")
      list(APPEND files "${file}")
    endif()
  endforeach()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

if(DOOR_USER OR DOOR_GROUP)
  # chown's USER: is the user with its login group.
  if(DOOR_USER)
    set(owner "${DOOR_USER}:${DOOR_GROUP}")
    set(tool chown)
  else()
    set(owner "${DOOR_GROUP}")
    set(tool chgrp)
  endif()
  set(names "")
  foreach(name IN ITEMS OSTRTEXT.DAT OSTRTEXT.DAT.new wishlist.dat osplayer.dat ostrtime.dat
                        templist.dat ostrel.log)
    list(APPEND names "${DOOR_DIR}/${name}")
  endforeach()
  door_owned_files(owned ${names})
  # -h: a link put in place after the look above is changed itself, not what it points at.
  execute_process(COMMAND ${tool} ${owner} "${DOOR_DIR}" RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(NOT failed AND owned)
    execute_process(COMMAND ${tool} -h ${owner} ${owned} RESULT_VARIABLE failed
                    ERROR_VARIABLE why)
  endif()
  if(failed)
    message(FATAL_ERROR "The door directory could not be given to ${owner}: ${why}")
  endif()
  # Group-writable, and the group kept by what the module makes there.
  execute_process(COMMAND chmod 2775 "${DOOR_DIR}")
  if(owned)
    execute_process(COMMAND chmod ug+rw ${owned})
  endif()
  message(STATUS "The door directory ${DOOR_DIR} belongs to ${owner}")
else()
  # A door directory given away before, to another user or to a group: nobody named now, what
  # this install made goes to its owner and group as the files beside it, or no door could
  # write it.
  set(given FALSE)
  if(door_existed)
    execute_process(COMMAND stat -c "%u:%g %A" "${DOOR_DIR}" OUTPUT_VARIABLE dir
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND id -u OUTPUT_VARIABLE me OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE " .*" "" owner "${dir}")
    if(NOT dir MATCHES "^${me}:" OR dir MATCHES " .....w")
      set(given TRUE)
    endif()
  endif()
  if(given)
    door_owned_files(owned ${made})
    if(owned)
      execute_process(COMMAND chown -h ${owner} ${owned} RESULT_VARIABLE failed
                      ERROR_VARIABLE why)
      if(failed)
        message(STATUS "What was made could not be given to ${owner}, the door directory's: "
                       "${why}")
      elseif(dir MATCHES " .....w")
        execute_process(COMMAND chmod ug+rw ${owned})
      endif()
    endif()
    message(STATUS "The door directory ${DOOR_DIR} stays its owner's and group's (${owner}); "
                   "OSTREL_DOOR_USER and OSTREL_DOOR_GROUP name another")
  else()
    message(STATUS "The door directory ${DOOR_DIR} is writable only by its owner: set "
                   "OSTREL_DOOR_USER (and OSTREL_DOOR_GROUP) to the user the BBS runs doors as")
  endif()
endif()

if(DOOR_PROGRAM)
  door_copy("${DOOR_PROGRAM}" "${DOOR_DIR}/ostrel" EXECUTABLE)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${DOOR_DIR}/ostrel")
  message(STATUS "Installing: ${DOOR_DIR}/ostrel")
endif()
