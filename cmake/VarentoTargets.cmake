# SPDX-License-Identifier: GPL-3.0-or-later
# What the project's own targets compile with.

# A target without Qt: no moc step for it.
function(varento_without_qt target)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()

# Warnings, as errors with VARENTO_WERROR, for this target's own sources only (gcc or clang).
function(varento_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
                                           $<$<BOOL:${VARENTO_WERROR}>:-Werror>)
endfunction()

# A library of one folder: its headers are included as "<folder>/name.h" by it and its users,
# through an include root that holds that folder alone, so that it cannot reach another one's.
# Without Qt unless QT follows the folder.
function(varento_library target folder)
  if(NOT "QT" IN_LIST ARGN)
    varento_without_qt(${target})
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  target_compile_features(${target} PUBLIC cxx_std_20)
  varento_warnings(${target})
endfunction()
