/** The desk shows the backups' own choice of a case's remembered backups. */
export { RestoreBackupDialog } from "@/backups";
