export { SEARCH_RESTORE_KEY, SEARCH_RETURN_KEY, SearchReturnBar } from "./search-return-bar";
