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
# same flags) uses the host's instead of making its own.
function(pelmora_share_precompiled_headers host headers users)
    if(NOT PELMORA_PRECOMPILED_HEADERS OR NOT TARGET ${host})
        return()
    endif()
    target_precompile_headers(${host} PRIVATE ${headers})
    foreach(user IN LISTS users)
        if(TARGET ${user})
            target_precompile_headers(${user} REUSE_FROM ${host})
        endif()
    endforeach()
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

# The Qt Widgets libraries: ui's header for the views without charts, signals_view's for the
# ones with Qt Charts (a precompiled header serves only targets with the same flags). Not in a
# unity build: there the libraries compile in a dozen units, and making each header (12 s at
# -O2 -g, 218 MB) takes as long as those units save by it; every unit AUTOMOC and AUTORCC
# add, even an empty one, loads the header too.
function(pelmora_precompile_qt_libraries)
    if(CMAKE_UNITY_BUILD)
        return()
    endif()
    pelmora_share_precompiled_headers(ui "${PELMORA_PCH_STD};${PELMORA_PCH_QT_WIDGETS}"
                                      "receive_view;transmit_view;session_view")
    pelmora_share_precompiled_headers(signals_view "${PELMORA_PCH_STD};${PELMORA_PCH_QT_WIDGETS}"
                                      "app_window;PelmoraCanMonitor;window_bench;pelmora-soak")
endfunction()

# The test programs of the folders `dirs` that use Google Test. Those without Qt share one
# header (standard library, Google Test); those with Qt Widgets one per folder and set of Qt
# modules (Qt Test defines the folder's path for every unit). A precompiled header serves
# only units that define every macro its host defined, and alike: the host is a program
# without definitions of its own. Where a Qt group has no such program, each program of at
# least `PELMORA_PCH_MIN_UNITS` units gets a header of its own. A Qt group of fewer units gets
# none: making the header of Qt Widgets and Google Test takes as long as reading those
# headers in four units (in a unity build most Qt test programs are one or two units).
set(PELMORA_PCH_MIN_UNITS 6)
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
    set(groups plain)
    set(plain "")
    foreach(dir IN LISTS ARGN)
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            get_target_property(libraries ${target} LINK_LIBRARIES)
            if(NOT type STREQUAL "EXECUTABLE" OR NOT libraries MATCHES "GTest::")
                continue()
            endif()
            if(libraries MATCHES "(^|;)(app_window|signals_view)(;|$)")
                set(group charts_${dir})
            elseif(libraries MATCHES "(^|;)(ui|receive_view|transmit_view|Qt6::[A-Za-z]+)(;|$)")
                set(group widgets_${dir})
            else()
                set(group plain)
            endif()
            if(NOT group IN_LIST groups)
                list(APPEND groups ${group})
                set(${group} "")
            endif()
            list(APPEND ${group} ${target})
        endforeach()
    endforeach()
    foreach(group IN LISTS groups)
        set(headers ${PELMORA_PCH_STD} ${PELMORA_PCH_GTEST})
        if(NOT group STREQUAL "plain")
            list(APPEND headers ${PELMORA_PCH_QT_WIDGETS})
        endif()
        set(group_units 0)
        foreach(target IN LISTS ${group})
            pelmora_count_units(${target} count)
            math(EXPR group_units "${group_units} + ${count}")
        endforeach()
        if(NOT group STREQUAL "plain" AND group_units LESS PELMORA_PCH_MIN_UNITS)
            continue()
        endif()
        set(host "")
        foreach(target IN LISTS ${group})
            get_target_property(definitions ${target} COMPILE_DEFINITIONS)
            if(NOT definitions)
                set(host ${target})
                break()
            endif()
        endforeach()
        if(host)
            set(users ${${group}})
            list(REMOVE_ITEM users ${host})
            pelmora_share_precompiled_headers(${host} "${headers}" "${users}")
        elseif(NOT group STREQUAL "plain")
            foreach(target IN LISTS ${group})
                pelmora_count_units(${target} count)
                if(count GREATER_EQUAL PELMORA_PCH_MIN_UNITS)
                    pelmora_share_precompiled_headers(${target} "${headers}" "")
                endif()
            endforeach()
        endif()
    endforeach()
endfunction()
