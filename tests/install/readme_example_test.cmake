# cmake -DREADME=... -DEXAMPLE=... -P readme_example_test.cmake
# Fails unless README holds EXAMPLE whole as one ```cpp block.
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(FIND "${readme}" "```cpp\n${example}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} does not quote ${EXAMPLE} whole in a ```cpp block")
endif()
