# The main window, its channel frames and the program. Included by app/CMakeLists.txt when
# the Qt build is on.
set(PELMORA_UI_DIR ${PROJECT_SOURCE_DIR}/resources)

add_library(app_window STATIC
    ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp ${CMAKE_CURRENT_LIST_DIR}/main_window.h
    ${CMAKE_CURRENT_LIST_DIR}/channel_frame.cpp ${CMAKE_CURRENT_LIST_DIR}/channel_frame.h
    ${CMAKE_CURRENT_LIST_DIR}/send_grid_hooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/about_hook.cpp
    ${PELMORA_UI_DIR}/main_window.ui ${PELMORA_UI_DIR}/channel_frame.ui
    ${PELMORA_UI_DIR}/resources.qrc)
set_target_properties(app_window PROPERTIES
    AUTOMOC ON AUTOUIC ON AUTORCC ON
    AUTOUIC_SEARCH_PATHS ${PELMORA_UI_DIR})
target_include_directories(app_window PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(app_window PUBLIC app_model adapters receive_view transmit_view
    message_boxes Qt6::Widgets)
include(${CMAKE_CURRENT_LIST_DIR}/about_box.cmake)
pelmora_add_about_box(app_window)

add_executable(PelmoraCanMonitor ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
set_target_properties(PelmoraCanMonitor PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
target_link_libraries(PelmoraCanMonitor PRIVATE app_window)
