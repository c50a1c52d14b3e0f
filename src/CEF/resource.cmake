# Resource handlers and their WebKit adapter; included from src/CEF/CMakeLists.txt.
add_library(skylume_resource STATIC ${CMAKE_CURRENT_LIST_DIR}/MyResourceHandler.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/TimeCapsuleScheme.cpp)
target_include_directories(skylume_resource PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(skylume_resource PUBLIC skylume_tunnel skylume_common PkgConfig::WEBKIT Threads::Threads)
