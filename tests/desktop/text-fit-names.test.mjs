// One group of the text-fit tests (text-fit-cases.mjs), run as a CTest entry of its own.
import {namesAlike} from './text-fit-cases.mjs';

namesAlike({phone: 'pt', drive: 'en'});
