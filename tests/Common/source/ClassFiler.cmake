zenta_add_test(classfiler_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClassFilerTest.cpp LIBS zenta_classfiler)
zenta_add_test(componentlist_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComponentListTest.cpp LIBS zenta_classfiler)
zenta_add_test(iniclassfiler_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/IniClassFilerTest.cpp LIBS zenta_classfiler zenta_settings)
