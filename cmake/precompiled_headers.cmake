# Precompiled headers for the targets whose sources share heavy headers: the libraries and
# programs (the standard library), the Qt Widgets libraries and tests, and the Google Test
# programs. A clean build parses Qt's and Google Test's headers once per group of targets
# instead of once per unit (a source, or a batch of sources in a unity build).
#
# On by default unless a compiler launcher (ccache) is set: ccache does not cache a unit
# compiled with a precompiled header unless its sloppiness allows it, and a warm cache is
# the faster of the two anyway. -DPELMORA_PRECOMPILED_HEADERS=ON|OFF decides either way.
# Sources still include what they use: a build without precompiled headers must compile too.
# GCC only: a unit whose flags do not fit a shared header then reads the headers themselves,
# where clang stops with an error.
if(CMAKE_CXX_COMPILER_LAUNCHER OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(pelmora_pch_default OFF)
else()
    set(pelmora_pch_default ON)
endif()
option(PELMORA_PRECOMPILED_HEADERS "Precompile the standard, Qt and Google Test headers"
       ${pelmora_pch_default})

set(PELMORA_PCH_STD
    <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstring> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <sstream> <string> <thread> <vector>)
set(PELMORA_PCH_QT_WIDGETS
    <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QGroupBox> <QHBoxLayout>
    <QHeaderView> <QKeyEvent> <QLabel> <QLineEdit> <QMenu> <QMenuBar> <QPainter>
    <QPlainTextEdit> <QPushButton> <QStatusBar> <QString> <QTabWidget> <QTableView>
    <QTableWidget> <QTimer> <QVBoxLayout> <QWidget>)
set(PELMORA_PCH_GTEST <gtest/gtest.h>)

# `host` gets a precompiled header of `headers`; each target of `users` (built with the
# same flags) uses the host's instead of making its own. The unit AUTOMOC adds to a user,
# mocs_compilation.cpp, compiles without it: the sources include their meta-object code, so
# that unit is empty, and loading a header of Qt Widgets would be all its work.
function(pelmora_share_precompiled_headers host headers users)
    if(NOT PELMORA_PRECOMPILED_HEADERS OR NOT TARGET ${host})
        return()
    endif()
    target_precompile_headers(${host} PRIVATE ${headers})
    foreach(user IN LISTS users)
        if(TARGET ${user})
            target_precompile_headers(${user} REUSE_FROM ${host})
            get_target_property(automoc ${user} AUTOMOC)
            if(automoc)
                get_target_property(dir ${user} BINARY_DIR)
                set_source_files_properties(${dir}/${user}_autogen/mocs_compilation.cpp
                    TARGET_DIRECTORY ${user} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            endif()
        endif()
    endforeach()
endfunction()

# A target that compiles nothing but the precompiled header `headers` for `users`, with the
# flags `libraries` give (linked to them as the users are) and no definitions of its own: a
# header serves a unit that defines more macros than its host when the headers in it do not
# read them, as Qt Test's folder paths, Qt Charts' module macros and a test's data folder.
# Its one source is empty, and uses the header (CMake makes none for a target without a user).
function(pelmora_precompiled_header_host name headers libraries users)
    if(NOT PELMORA_PRECOMPILED_HEADERS)
        return()
    endif()
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
    file(CONFIGURE OUTPUT ${source}
         CONTENT "// Compiles nothing: the target makes the precompiled header its users share.\n")
    add_library(${name} OBJECT ${source})
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    target_link_libraries(${name} PRIVATE ${libraries})
    pelmora_share_precompiled_headers(${name} "${headers}" "${users}")
endfunction()

# The libraries and programs without Qt of the folders `dirs` share one header of the
# standard library, made for one of them without definitions of its own.
function(pelmora_precompile_libraries)
    set(plain "")
    foreach(dir IN LISTS ARGN)
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            get_target_property(libraries ${target} LINK_LIBRARIES)
            get_target_property(automoc ${target} AUTOMOC)
            if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR automoc
               OR libraries MATCHES "(^|;)(app_window|signals_view|ui|receive_view|transmit_view|Qt6::[A-Za-z]+)(;|$)")
                continue()
            endif()
            list(APPEND plain ${target})
        endforeach()
    endforeach()
    foreach(target IN LISTS plain)
        get_target_property(definitions ${target} COMPILE_DEFINITIONS)
        if(NOT definitions)
            list(REMOVE_ITEM plain ${target})
            pelmora_share_precompiled_headers(${target} "${PELMORA_PCH_STD}" "${plain}")
            return()
        endif()
    endforeach()
endfunction()

# The Qt Widgets libraries and programs, those with Qt Charts too, share one header of the
# standard library and Qt Widgets.
function(pelmora_precompile_qt_libraries)
    if(NOT TARGET Qt6::Widgets)
        return()
    endif()
    set(users ui receive_view transmit_view session_view signals_view app_window
        PelmoraCanMonitor window_bench pelmora-soak)
    pelmora_precompiled_header_host(pelmora_pch_qt "${PELMORA_PCH_STD};${PELMORA_PCH_QT_WIDGETS}"
                                    Qt6::Widgets "${users}")
endfunction()

# The test programs of the folders `dirs` that use Google Test. Those without Qt share one
# header (standard library, Google Test), made for one of them without definitions of its
# own; those with Qt Widgets (and Qt Test, whose macros name each folder) one with Qt Widgets
# as well, made by a host of its own, when they compile at least `PELMORA_PCH_MIN_UNITS`
# units: making it takes as long as reading its headers in three or four units.
set(PELMORA_PCH_MIN_UNITS 4)
# The units `target` compiles: one per source, or one per batch in a unity build.
function(pelmora_count_units target out)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity AND count GREATER 0)
        get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
        if(batch GREATER 0)
            math(EXPR count "(${count} + ${batch} - 1) / ${batch}")
        else()
            set(count 1)
        endif()
    endif()
    set(${out} ${count} PARENT_SCOPE)
endfunction()
function(pelmora_precompile_tests)
    set(plain "")
    set(qt "")
    set(qt_units 0)
    foreach(dir IN LISTS ARGN)
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            get_target_property(libraries ${target} LINK_LIBRARIES)
            if(NOT type STREQUAL "EXECUTABLE" OR NOT libraries MATCHES "GTest::")
                continue()
            endif()
            if(libraries MATCHES "(^|;)(app_window|signals_view|ui|receive_view|transmit_view|Qt6::[A-Za-z]+)(;|$)")
                list(APPEND qt ${target})
                pelmora_count_units(${target} count)
                math(EXPR qt_units "${qt_units} + ${count}")
            else()
                list(APPEND plain ${target})
            endif()
        endforeach()
    endforeach()
    foreach(target IN LISTS plain)
        get_target_property(definitions ${target} COMPILE_DEFINITIONS)
        if(NOT definitions)
            list(REMOVE_ITEM plain ${target})
            pelmora_share_precompiled_headers(${target} "${PELMORA_PCH_STD};${PELMORA_PCH_GTEST}"
                                              "${plain}")
            break()
        endif()
    endforeach()
    if(qt AND qt_units GREATER_EQUAL PELMORA_PCH_MIN_UNITS)
        pelmora_precompiled_header_host(pelmora_pch_qt_tests
            "${PELMORA_PCH_STD};${PELMORA_PCH_GTEST};${PELMORA_PCH_QT_WIDGETS}"
            "Qt6::Widgets;GTest::gtest" "${qt}")
    endif()
endfunction()
