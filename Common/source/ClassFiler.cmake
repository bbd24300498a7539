# Reflection-based settings: the class filer walk, the text and INI filers,
# the property bag and the component reference list.
set(ZENTA_CLASSFILER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClassFiler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClassFilerText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComponentList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IniClassFiler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PropertyBag.cpp
)
add_library(zenta_classfiler STATIC ${ZENTA_CLASSFILER_SOURCES})
target_include_directories(zenta_classfiler PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zenta_classfiler PUBLIC zenta_settings zenta_devutils zenta_core)
