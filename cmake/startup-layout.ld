/* Read by the Linux link (cmake/telvio.cmake) besides its default layout: the code that every start
   runs before and around the program's own (the C run-time's entry and exit, the calls into shared
   libraries) comes first, beside the functions of cmake/startup-order.txt, and not after all the
   rest of the code. */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .plt : { *(.plt) }
} INSERT BEFORE .text;
