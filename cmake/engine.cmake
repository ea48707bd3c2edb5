# The engine in three layers, each a static, position-independent library without Qt:
#   lumiqo_base      base/       helpers every layer uses; includes nothing above it
#   lumiqo_platform  platform/   the operating-system seams; includes only base/
#   lumiqo_engine    network/    the proxy engine; includes both
# A layer sees only its own folder and the folders below it, so an upward include fails to build:
# each layer gets an include folder of its own holding links to the folders it may use, and every
# header of a layer is compiled once on its own with that layer's view. The engine's folders are
# layers of their own in the same way (its order is below).
# Sources are collected by folder so that new files join without touching this list.

set(LUMIQO_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

# lumiqo_layer_view(<name> <folders...>): an include folder that shows only <folders>.
function(lumiqo_layer_view name)
  set(view ${LUMIQO_LAYER_ROOT}/${name})
  file(MAKE_DIRECTORY ${view})
  foreach(folder IN LISTS ARGN)
    if(NOT EXISTS ${view}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# lumiqo_header_checks(<target> <folder>): one translation unit per header of <folder>, compiled
# with <target>'s include view, so a header that reaches above its layer breaks the build.
function(lumiqo_header_checks target folder)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  set(out ${CMAKE_BINARY_DIR}/header_checks/${folder})
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${header} id)
    set(tu ${out}/${id}.cpp)
    if(NOT EXISTS ${tu})
      file(WRITE ${tu} "#include \"${header}\"\n")
    endif()
    target_sources(${target} PRIVATE ${tu})
  endforeach()
endfunction()

# asio keeps freed coroutine frames and operation blocks per thread for reuse; its default of two
# per kind is too few for a request's chain of nested coroutines, so most frames went back to
# malloc. Every translation unit must see the same figure (it sizes asio's per-thread state).
set(LUMIQO_COMMON_DEFINITIONS ASIO_SEPARATE_COMPILATION ASIO_NO_DEPRECATED SPDLOG_FMT_EXTERNAL
  ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16
  $<$<BOOL:${LUMIQO_DEVELOPMENT}>:LUMIQO_DEVELOPMENT=1>)

# ---- base ----
lumiqo_layer_view(base base)
file(GLOB_RECURSE BASE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/base/*.cpp)
add_library(lumiqo_base STATIC ${BASE_SOURCES})
lumiqo_header_checks(lumiqo_base base)
target_include_directories(lumiqo_base PUBLIC $<BUILD_INTERFACE:${LUMIQO_LAYER_ROOT}/base>)
target_compile_definitions(lumiqo_base PUBLIC ${LUMIQO_COMMON_DEFINITIONS})
target_link_libraries(lumiqo_base PUBLIC
  nlohmann_json::nlohmann_json spdlog::spdlog OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
  PkgConfig::BROTLI Threads::Threads)

# ---- platform ----
lumiqo_layer_view(platform base platform)
file(GLOB PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*.cpp)
file(GLOB PLATFORM_JS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/js/*.cpp)
if(WIN32)
  file(GLOB PLATFORM_OS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/*.cpp)
else()
  file(GLOB PLATFORM_OS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/linux/*.cpp)
endif()
# SpiderMonkey is only seen by the JavaScript adapter (platform/js/).
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)
add_library(lumiqo_platform STATIC ${PLATFORM_SOURCES} ${PLATFORM_JS_SOURCES} ${PLATFORM_OS_SOURCES})
lumiqo_header_checks(lumiqo_platform platform)
lumiqo_header_checks(lumiqo_platform platform/js)
target_include_directories(lumiqo_platform PUBLIC $<BUILD_INTERFACE:${LUMIQO_LAYER_ROOT}/platform>)
target_link_libraries(lumiqo_platform PUBLIC lumiqo_base)
# Linked privately; its include path (which carries its own copies of ICU headers) is given to the
# adapter's files alone (their header checks included).
target_link_libraries(lumiqo_platform PRIVATE ${MOZJS_LINK_LIBRARIES})
file(GLOB PLATFORM_JS_HEADER_CHECKS CONFIGURE_DEPENDS ${CMAKE_BINARY_DIR}/header_checks/platform/js/*.cpp)
set_source_files_properties(${PLATFORM_JS_SOURCES} ${PLATFORM_JS_HEADER_CHECKS} PROPERTIES COMPILE_OPTIONS "${MOZJS_CFLAGS}")

# ---- engine ----
# The engine's folders in their order: a folder may include the folders before it (and base/,
# platform/), never one after it, so the folders of network/ form no cycle:
#   network/util                 pure helpers: URIs, regular expressions, caches, files, big integers,
#                                the ClientHello reader
#   network/util/cert            DER, X.509, RSA keys and PEM
#   network/transport            a channel's byte transports: TCP, and TLS over memory BIOs
#   network/bin                  the proxy configuration: Configuration, ProxyInfo, the host lists
#   network/services             the engine's services with state: the root authority, the system
#                                proxy, the client-program lookup, the device id, the language switch
#   network/http                 the message model, HostAndPort, the HTTP/1.1 and WebSocket codecs
#   network/http/h2              HTTP/2 frames, HPACK, the HTTP/2 codec
#   network/components/js        the scripts' native bridges
#   network/components/manager   the rule and script stores
#   network/components           the interceptor chain and its stages
#   network                      the engine itself: Engine, ProxyServer, Server, channels, handlers,
#                                the HTTP client, the listeners, the published state
# Each folder's sources and headers compile with a view of their own (build/layers/engine/<folder>)
# that links base/, platform/ and the headers of the folders up to their own: an include of a
# folder further down this list does not build. A new folder under network/ must take its place here.
set(LUMIQO_ENGINE_ORDER
  network/util
  network/util/cert
  network/transport
  network/bin
  network/services
  network/http
  network/http/h2
  network/components/js
  network/components/manager
  network/components
  network)

file(GLOB_RECURSE ENGINE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/network/*.cpp ${CMAKE_SOURCE_DIR}/network/*.h)
foreach(file IN LISTS ENGINE_SOURCES)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
  get_filename_component(folder ${relative} DIRECTORY)
  if(NOT folder IN_LIST LUMIQO_ENGINE_ORDER)
    message(FATAL_ERROR "${relative}: the folder ${folder}/ has no place in the engine's order (cmake/engine.cmake)")
  endif()
endforeach()
list(FILTER ENGINE_SOURCES INCLUDE REGEX "\\.cpp$")
add_library(lumiqo_engine STATIC ${ENGINE_SOURCES})
# What links the engine sees all of it; the engine's own files see only their views.
target_include_directories(lumiqo_engine INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(lumiqo_engine PUBLIC lumiqo_platform PkgConfig::PCRE2)

set(allowed)
foreach(folder IN LISTS LUMIQO_ENGINE_ORDER)
  list(APPEND allowed ${folder})
  string(MAKE_C_IDENTIFIER ${folder} id)
  set(view ${LUMIQO_LAYER_ROOT}/engine/${id})
  lumiqo_layer_view(engine/${id} base platform)
  # Headers are linked one by one: a folder's link would show its subfolders, which may lie above it.
  foreach(below IN LISTS allowed)
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${below}/*.h)
    foreach(header IN LISTS headers)
      if(NOT EXISTS ${view}/${header})
        get_filename_component(parent ${view}/${header} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${view}/${header} SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  set(checks)
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${header} hid)
    set(tu ${CMAKE_BINARY_DIR}/header_checks/${folder}/${hid}.cpp)
    if(NOT EXISTS ${tu})
      file(WRITE ${tu} "#include \"${header}\"\n")
    endif()
    list(APPEND checks ${tu})
  endforeach()
  target_sources(lumiqo_engine PRIVATE ${checks})
  set_source_files_properties(${sources} ${checks} TARGET_DIRECTORY lumiqo_engine
                              PROPERTIES INCLUDE_DIRECTORIES ${view})
endforeach()

foreach(layer IN ITEMS lumiqo_base lumiqo_platform lumiqo_engine)
  set_target_properties(${layer} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_precompile_headers(${layer} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/engine_pch.h)
endforeach()
