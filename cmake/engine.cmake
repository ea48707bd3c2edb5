# The engine: a static, position-independent library without Qt.
# Sources are collected by folder so that new files join without touching this list.
file(GLOB_RECURSE ENGINE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/network/*.cpp
  ${CMAKE_SOURCE_DIR}/utils/*.cpp
  ${CMAKE_SOURCE_DIR}/platform/*.cpp)
# Platform implementations: only this platform's folder is compiled.
list(FILTER ENGINE_SOURCES EXCLUDE REGEX "/platform/windows/")
if(NOT WIN32)
  # nothing more to drop
endif()

# SpiderMonkey is only seen by the JavaScript adapter (platform/js_engine.cpp).
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)

add_library(lumiqo_engine STATIC ${ENGINE_SOURCES})
set_target_properties(lumiqo_engine PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(lumiqo_engine PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(lumiqo_engine PUBLIC
  ASIO_SEPARATE_COMPILATION ASIO_NO_DEPRECATED SPDLOG_FMT_EXTERNAL
  $<$<BOOL:${LUMIQO_DEVELOPMENT}>:LUMIQO_DEVELOPMENT=1>)
target_link_libraries(lumiqo_engine PUBLIC
  nlohmann_json::nlohmann_json spdlog::spdlog OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
  PkgConfig::BROTLI PkgConfig::PCRE2 Threads::Threads)
# Linked privately; its include path (which carries its own copies of ICU headers) is given to the
# adapter's source file alone.
target_link_libraries(lumiqo_engine PRIVATE ${MOZJS_LINK_LIBRARIES})
set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/js_engine.cpp PROPERTIES COMPILE_OPTIONS "${MOZJS_CFLAGS}")
target_precompile_headers(lumiqo_engine PRIVATE ${CMAKE_SOURCE_DIR}/cmake/engine_pch.h)
