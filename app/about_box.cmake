# The About box and its build settings. The window's build includes this file and calls
# pelmora_add_about_box(<its target>); the widget tests do the same for their own program.
include_guard(GLOBAL)

set(PELMORA_ABOUT_AUTHOR "Author: the PelmoraCanMonitor developers" CACHE STRING
    "Author line of the About box")
set(PELMORA_ABOUT_EMAIL "E-mail: see the README" CACHE STRING "E-mail line of the About box")
set(PELMORA_ABOUT_LINK_TEXT "PelmoraCanMonitor README" CACHE STRING
    "Text of the About box's link")
set(PELMORA_ABOUT_LINK_URL "file://${PROJECT_SOURCE_DIR}/README.md" CACHE STRING
    "Address the About box's link opens (a web address, a file:// address or a path)")

function(pelmora_add_about_box target)
    target_sources(${target} PRIVATE
        ${PROJECT_SOURCE_DIR}/app/about_box.cpp ${PROJECT_SOURCE_DIR}/app/about_box.h)
    target_compile_definitions(${target} PRIVATE
        PELMORA_VERSION="${PROJECT_VERSION}"
        PELMORA_ABOUT_AUTHOR="${PELMORA_ABOUT_AUTHOR}"
        PELMORA_ABOUT_EMAIL="${PELMORA_ABOUT_EMAIL}"
        PELMORA_ABOUT_LINK_TEXT="${PELMORA_ABOUT_LINK_TEXT}"
        PELMORA_ABOUT_LINK_URL="${PELMORA_ABOUT_LINK_URL}")
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    target_link_libraries(${target} PRIVATE platform Qt6::Widgets)
endfunction()
