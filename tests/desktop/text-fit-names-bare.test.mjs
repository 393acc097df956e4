// One group of the text-fit tests (text-fit-cases.mjs), run as a CTest entry of its own: the
// names under the fonts of a bare system, whatever more faces this machine has.
import {namesAlike} from './text-fit-cases.mjs';

namesAlike({phone: 'en', drive: 'pt', bareFonts: true});
