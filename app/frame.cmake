# The app's frame: bridge client, session, routes, providers, page base and
# dialog layer, shell and router (static library zenquil_frame), and its tests
# in app/tests. Linked into zenquil_app_core when that target exists.

pkg_check_modules(GTKMM REQUIRED IMPORTED_TARGET gtkmm-3.0)

set(zq_frame_dir ${CMAKE_CURRENT_LIST_DIR})
set(zq_frame_sources
  ${zq_frame_dir}/src/presentation/router/routes.cpp
  ${zq_frame_dir}/src/presentation/router/redirect.cpp
  ${zq_frame_dir}/src/secret/secret_text.cpp
  ${zq_frame_dir}/src/session/item_kind.cpp
  ${zq_frame_dir}/src/util/change_notifier.cpp)

add_library(zenquil_frame STATIC ${zq_frame_sources})
target_include_directories(zenquil_frame PUBLIC ${zq_frame_dir}/src ${CMAKE_SOURCE_DIR}/engine/include)
target_link_libraries(zenquil_frame PUBLIC cobalt_wire)

qv_add_tests(${zq_frame_dir}/tests LIBS zenquil_frame)
