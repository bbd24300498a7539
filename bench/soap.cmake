# A SOAP call through the web request handler, in process.
zenta_add_bench(bench_soap ${CMAKE_CURRENT_LIST_DIR}/SoapBench.cpp LIBS zenta_webservice)
