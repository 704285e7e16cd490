/* Processor modes in the CPSR's mode field, for the test kernel's and the
   tests' boot loader's assembly. */
#pragma once

#define MODE_MASK   0x1f
#define MODE_USR    0x10
#define MODE_SVC    0x13
#define MODE_HYP    0x1a
