/* Layout of a DOS .EXE built from gcc -m16 code: one code segment (CS, offsets from 0) and one
   data group (DS = SS = ES, offsets from 0) holding constants, initialised data and .bss; the
   data record (when it has no image), heap and stack follow .bss in memory. mkexe writes the MZ
   header from this ELF file: the code image, then the data image, no relocations. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The smallest stack a program can run with; mkexe checks the program's own footprint. */
MIN_STACK = 1024;

SECTIONS
{
  .text 0 : AT(0) {
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(16);
  }
  ASSERT(SIZEOF(.text) <= 0x10000, "code outgrows its 64 KB segment")

  .data 0 : AT(LOADADDR(.text) + SIZEOF(.text)) {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  ASSERT(__bss_end + MIN_STACK <= 0xFFF0, "near data and stack outgrow the 64 KB data segment")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.*) *(.ctors) *(.dtors) *(.fini_array*) }
}
